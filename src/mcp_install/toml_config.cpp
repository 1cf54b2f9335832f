#include "mcp_install/toml_config.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "mcp_install/toml_reader.h"

#include "mcp_install/toml_scan.h"

namespace vorel::mcp_install::toml_config {
namespace {

using toml_scan::KeyPath;
using toml_scan::Statement;

const KeyPath kServers{"mcp_servers"};
const KeyPath kVorel{"mcp_servers", "vorel"};
const KeyPath kEnv{"mcp_servers", "vorel", "env"};
const KeyPath kEnvHome{"mcp_servers", "vorel", "env", "VOREL_HOME"};
// TOML source, pasted as it stands after `args = `. is_ours() and with_entry() spell the same
// one-element list as parsed values, so all three must change together: otherwise add() would fail
// its own comparison or not recognise an entry it wrote.
constexpr std::string_view kArgs = R"(["mcp-stdio"])";
constexpr std::string_view kNotRoundTrip =
    "the entry could not be written without changing other settings";

// The first line of the reader's report, which names the place of the problem.
std::string report_line(const toml::parse_error& error) {
  std::string_view description = error.description();
  // Without a line break find() gives npos, and substr() then keeps the whole description.
  description = description.substr(0, description.find('\n'));
  if (description.empty()) return "invalid TOML";
  const auto& place = error.source().begin;
  return std::string(description) + " at line " + std::to_string(place.line) + " column " +
         std::to_string(place.column);
}

// " at line L column C" for the byte at `at` (columns count bytes from 1).
std::string place(std::string_view text, std::size_t at) {
  const auto line_start = text.rfind('\n', at == 0 ? 0 : at - 1);
  const auto line = std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n') + 1;
  const auto column = at - (line_start == std::string_view::npos || at == 0 ? 0 : line_start + 1) + 1;
  return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// TOML allows no NUL byte anywhere; refused here with its place, before the reader could
// take it for the end of the text.
std::optional<std::string> unreadable_report(std::string_view text) {
  if (const auto nul = text.find('\0'); nul != std::string_view::npos) return "a NUL byte" + place(text, nul);
  return std::nullopt;
}

// Gives nothing on failure. The report is optional because the second parse, of an edited text,
// needs only success or failure; on success `report` is left untouched.
std::optional<toml::table> parse(std::string_view text, std::string* report = nullptr) {
  if (auto refused = unreadable_report(text)) {
    if (report) *report = std::move(*refused);
    return std::nullopt;
  }
  try {
    return toml::parse(text);
  } catch (const toml::parse_error& error) {
    if (report) *report = report_line(error);
    return std::nullopt;
  }
}

std::expected<toml::table, ConfigError> read_toml(std::string_view text) {
  std::string report;
  auto doc = parse(text, &report);
  if (!doc) return std::unexpected(ConfigError{report});
  return std::move(*doc);
}

// Codex passes the entry's `env` table to the server it starts. A VOREL_HOME that is not a
// string leads nowhere the bridge could follow.
bool leads_to_target(const toml::table& entry, const EntryTarget& target) {
  const toml::table* env = entry.get_as<toml::table>("env");
  const toml::node* home = env ? env->get("VOREL_HOME") : nullptr;
  if (!home) return leads_to_data_dir(target, std::nullopt);
  return home->is_string() && leads_to_data_dir(target, home->as_string()->get());
}

bool is_ours(const toml::node& entry, const EntryTarget& target) {
  const toml::table* table = entry.as_table();
  if (!table) return false;
  const auto* command = table->get_as<std::string>("command");
  const auto* args = table->get_as<toml::array>("args");
  if (!command || command->get() != target.exe || !args) return false;
  std::vector<std::string> strings;
  for (const auto& arg : *args)
    if (const auto* text = arg.as_string()) strings.push_back(text->get());
  return strings == std::vector<std::string>{"mcp-stdio"} && leads_to_target(*table, target);
}

// An entry that must name a data folder needs its `env` to be a table.
std::expected<void, ConfigError> room_for_env(const toml::node* entry, const EntryTarget& target) {
  const toml::node* env = entry && entry->is_table() ? entry->as_table()->get("env") : nullptr;
  if (target.default_data_dir || !env || env->is_table()) return {};
  return std::unexpected(ConfigError{"`mcp_servers.vorel.env` is not a table"});
}

// The existing `mcp_servers.vorel` (or nothing), when both it and `mcp_servers` are tables
// written as tables: inline tables are closed to new keys.
std::expected<const toml::node*, ConfigError> room_for_entry(const toml::table& doc) {
  const toml::node* servers = doc.get("mcp_servers");
  // Null is a success here: there is no entry yet, and nothing stands in the way of one. A pointer
  // that is returned leads into `doc`, so it must not outlive the document.
  if (!servers) return nullptr;
  if (!servers->is_table() || servers->as_table()->is_inline())
    return std::unexpected(ConfigError{"`mcp_servers` is not a table"});
  const toml::node* entry = servers->as_table()->get("vorel");
  if (entry && (!entry->is_table() || entry->as_table()->is_inline()))
    return std::unexpected(ConfigError{"`mcp_servers.vorel` is not a table"});
  return entry;
}

// --- Text edits -------------------------------------------------------------------------

struct Edit {
  std::size_t begin;
  std::size_t end;
  std::string replacement;
};

std::string apply(std::string_view text, std::vector<Edit> edits) {
  // Stable, so that two insertions at one place keep a known order.
  std::stable_sort(edits.begin(), edits.end(),
                   [](const Edit& a, const Edit& b) { return a.begin > b.begin; });
  std::string out(text);
  for (const auto& edit : edits) out.replace(edit.begin, edit.end - edit.begin, edit.replacement);
  return out;
}

bool is_header(const Statement& statement) { return statement.kind != Statement::Kind::KeyValue; }

// One past the last line of the header's own pairs (comments after them stay outside).
std::size_t section_end(const std::vector<Statement>& statements, std::size_t header) {
  // Starting from the header's own end means that a section without pairs ends right after its
  // header line.
  std::size_t end = statements[header].end;
  for (std::size_t i = header + 1; i < statements.size() && !is_header(statements[i]); ++i)
    end = statements[i].end;
  return end;
}

std::optional<std::size_t> find_statement(const std::vector<Statement>& statements,
                                          auto&& wanted) {
  for (std::size_t i = 0; i < statements.size(); ++i)
    if (wanted(statements[i])) return i;
  return std::nullopt;
}

std::optional<std::size_t> find_last_statement(const std::vector<Statement>& statements,
                                               auto&& wanted) {
  for (std::size_t i = statements.size(); i-- > 0;)
    if (wanted(statements[i])) return i;
  return std::nullopt;
}

// Relies on `begin` being the start of the line, before its blanks, as scan() sets it.
std::string_view indentation(std::string_view text, const Statement& statement) {
  std::size_t end = statement.begin;
  while (end < text.size() && (text[end] == ' ' || text[end] == '\t')) ++end;
  return text.substr(statement.begin, end - statement.begin);
}

// New lines go after a line break, even at the end of a file that lacks its last one.
std::string line_start(std::string_view text, std::size_t at, std::string_view eol) {
  return at > 0 && text[at - 1] != '\n' ? std::string(eol) : std::string();
}

// Parts are written bare, without quoting, which suffices for the fixed names in `kVorel`; other
// keys could need quotes.
std::string join(const KeyPath& parts) {
  std::string out;
  for (const auto& part : parts) out += (out.empty() ? "" : ".") + part;
  return out;
}

struct NewPair {
  std::string key;
  std::string value;
};

std::string pair_lines(const std::vector<NewPair>& pairs, std::string_view prefix,
                       std::string_view indent, std::string_view eol) {
  std::string lines;
  for (const auto& pair : pairs)
    lines += std::string(indent) + std::string(prefix) + pair.key + " = " + pair.value +
             std::string(eol);
  return lines;
}

// The entry's variables as `codex mcp add --env` writes them: a sub-table of their own.
std::string env_table(const std::string& home, std::string_view eol) {
  return std::string(eol) + "[mcp_servers.vorel.env]" + std::string(eol) + "VOREL_HOME = " + home +
         std::string(eol);
}

// Keys missing from an existing table (`mcp_servers.vorel` or its `env`) go where that table
// is written: under its header, after the dotted pairs that made it, or under a new header
// placed before its first sub-table. `env_home`, for the entry without any `env`: the
// VOREL_HOME to write, as a sub-table after the entry's own keys when the entry has a
// header, else as a dotted key beside them.
Edit insert_missing(std::string_view text, const std::vector<Statement>& statements,
                    const KeyPath& table, std::vector<NewPair> missing, std::string_view eol,
                    const std::optional<std::string>& env_home = std::nullopt) {
  auto header = find_statement(statements, [&](const Statement& s) {
    return s.kind == Statement::Kind::Table && s.key == table;
  });
  if (header) {
    const std::size_t at = section_end(statements, *header);
    std::string_view indent;
    if (at != statements[*header].end) {
      auto last = find_last_statement(statements, [&](const Statement& s) { return s.end == at; });
      indent = indentation(text, statements[*last]);
    }
    std::string lines = line_start(text, at, eol) + pair_lines(missing, "", indent, eol);
    if (env_home) lines += env_table(*env_home, eol);
    return {at, at, std::move(lines)};
  }
  if (env_home) missing.push_back({"env.VOREL_HOME", *env_home});
  auto dotted = find_last_statement(statements, [&](const Statement& s) {
    return !is_header(s) && toml_scan::starts_with(s.path(), table) &&
           s.table.size() < table.size() && toml_scan::starts_with(table, s.table);
  });
  if (dotted) {
    const Statement& s = statements[*dotted];
    const KeyPath rest(table.begin() + static_cast<std::ptrdiff_t>(s.table.size()), table.end());
    return {s.end, s.end,
            line_start(text, s.end, eol) +
                pair_lines(missing, join(rest) + ".", indentation(text, s), eol)};
  }
  auto sub_table = find_statement(statements, [&](const Statement& s) {
    return is_header(s) && toml_scan::starts_with(s.key, table) && s.key != table;
  });
  const std::size_t at = sub_table ? statements[*sub_table].begin : text.size();
  return {at, at,
          line_start(text, at, eol) + "[" + join(table) + "]" + std::string(eol) +
              pair_lines(missing, "", "", eol) + std::string(eol)};
}

// A new `[mcp_servers.vorel]` goes after the last section of `mcp_servers`, else at the end.
Edit insert_table(std::string_view text, const std::vector<Statement>& statements,
                  const std::vector<NewPair>& pairs, const std::optional<std::string>& env_home,
                  std::string_view eol) {
  std::string block = "[mcp_servers.vorel]" + std::string(eol) + pair_lines(pairs, "", "", eol);
  if (env_home) block += env_table(*env_home, eol);
  auto last = find_last_statement(statements, [](const Statement& s) {
    return is_header(s) && toml_scan::starts_with(s.key, kServers);
  });
  const std::size_t at = last ? section_end(statements, *last) : text.size();
  const bool first_content =
      text.find_first_not_of(" \t\r\n\xEF\xBB\xBF") == std::string_view::npos;
  const std::string gap = first_content ? "" : std::string(eol);
  return {at, at, line_start(text, at, eol) + gap + block};
}

// The header's section, and the blank line before it, which the table's adding put there.
Edit remove_section(std::string_view text, const std::vector<Statement>& statements,
                    std::size_t header) {
  std::size_t begin = statements[header].begin;
  if (begin > 0 && text[begin - 1] == '\n') {
    // In "a = 1\n\n[mcp_servers.vorel]" the header begins at 7 and the search from 5 finds the
    // break there, so the previous line is the empty one at 6 and `begin` moves to 6. If no
    // earlier break exists, npos + 1 wraps to 0, the start of the text. A line holding a comment
    // is not blank and stays.
    const std::size_t previous = begin >= 2 ? text.rfind('\n', begin - 2) + 1 : 0;
    const std::string_view line = text.substr(previous, begin - previous);
    if (line.find_first_not_of(" \t\r\n") == std::string_view::npos) begin = previous;
  }
  return {begin, section_end(statements, header), ""};
}

// The edit that takes pair `index` out of the inline table whose pairs are `pairs`, with one
// of the commas beside it. Not for the only pair.
Edit without_inline_pair(const std::vector<toml_scan::InlinePair>& pairs, std::size_t index) {
  if (index + 1 < pairs.size()) return {pairs[index].begin, pairs[index + 1].begin, ""};
  return {pairs[index - 1].value_end, pairs[index].value_end, ""};
}

// `env = { ... }`: VOREL_HOME set in its place or added after the last pair, or taken out
// (with the whole `env` line when it was all the table held).
std::optional<Edit> inline_env_edit(std::string_view text, const Statement& env,
                                    const std::optional<std::string>& home) {
  const auto pairs = toml_scan::inline_pairs(text, env.value_begin, env.value_end);
  auto found = std::find_if(pairs.begin(), pairs.end(), [](const toml_scan::InlinePair& pair) {
    return pair.key == KeyPath{"VOREL_HOME"};
  });
  const std::string pair = home ? "VOREL_HOME = " + *home : "";
  if (found != pairs.end()) {
    if (home) return Edit{found->begin, found->value_end, pair};
    if (pairs.size() == 1) return Edit{env.begin, env.end, ""};
    return without_inline_pair(pairs, static_cast<std::size_t>(found - pairs.begin()));
  }
  if (!home) return std::nullopt;
  if (pairs.empty()) return Edit{env.value_begin, env.value_end, "{ " + pair + " }"};
  return Edit{pairs.back().value_end, pairs.back().value_end, ", " + pair};
}

// VOREL_HOME in an existing `env` table: set or taken out, wherever the table is written.
std::optional<Edit> env_edit(std::string_view text, const std::vector<Statement>& statements,
                             const toml::table& env, const std::optional<std::string>& home,
                             std::string_view eol) {
  if (env.is_inline()) {
    auto holder = find_statement(statements, [](const Statement& s) {
      return !is_header(s) && s.path() == kEnv;
    });
    if (!holder) return std::nullopt;  // the reread below refuses what this missed
    return inline_env_edit(text, statements[*holder], home);
  }
  auto pair = find_statement(statements, [](const Statement& s) {
    return !is_header(s) && s.path() == kEnvHome;
  });
  if (pair && home) return Edit{statements[*pair].value_begin, statements[*pair].value_end, *home};
  // A `[mcp_servers.vorel.env]` that held only the folder goes with it, as it came.
  auto header = find_statement(statements, [](const Statement& s) {
    return s.kind == Statement::Kind::Table && s.key == kEnv;
  });
  if (pair && header && env.size() == 1) return remove_section(text, statements, *header);
  if (pair) return Edit{statements[*pair].begin, statements[*pair].end, ""};
  if (!home) return std::nullopt;
  return insert_missing(text, statements, kEnv, {{"VOREL_HOME", *home}}, eol);
}

// Where `command`, `args` and the data folder go: a new table, or the existing table's
// values replaced in their places and missing keys added.
std::vector<Edit> entry_edits(std::string_view text, const toml::table* entry,
                              const EntryTarget& target) {
  const auto statements = toml_scan::scan(text);
  const std::string_view eol = text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
  const std::vector<NewPair> pairs{{"command", toml_scan::quote(target.exe)},
                                   {"args", std::string(kArgs)}};
  std::optional<std::string> home;
  if (!target.default_data_dir) home = toml_scan::quote(target.data_dir);
  if (!entry) return {insert_table(text, statements, pairs, home, eol)};
  std::vector<Edit> edits;
  std::vector<NewPair> missing;
  for (const auto& pair : pairs) {
    KeyPath path = kVorel;
    path.push_back(pair.key);
    auto found = find_statement(
        statements, [&](const Statement& s) { return !is_header(s) && s.path() == path; });
    if (!found) {
      missing.push_back(pair);
      continue;
    }
    edits.push_back({statements[*found].value_begin, statements[*found].value_end, pair.value});
  }
  std::optional<std::string> env_home;  // for an entry without any `env`
  if (const toml::node* env = entry->get("env"); !env)
    env_home = home;
  else if (env->is_table())
    if (auto edit = env_edit(text, statements, *env->as_table(), home, eol)) edits.push_back(*edit);
  if (!missing.empty() || env_home)
    edits.push_back(insert_missing(text, statements, kVorel, missing, eol, env_home));
  return edits;
}

// What the document must mean after adding: itself with exactly the entry's keys set, and
// VOREL_HOME set in its `env` or taken out of it (an `env` that it leaves empty goes).
toml::table with_entry(toml::table doc, const EntryTarget& target) {
  if (!doc.get_as<toml::table>("mcp_servers")) doc.insert_or_assign("mcp_servers", toml::table{});
  auto& servers = *doc.get_as<toml::table>("mcp_servers");
  if (!servers.get_as<toml::table>("vorel")) servers.insert_or_assign("vorel", toml::table{});
  auto& entry = *servers.get_as<toml::table>("vorel");
  entry.insert_or_assign("command", std::string(target.exe));
  entry.insert_or_assign("args", toml::array{"mcp-stdio"});
  if (!target.default_data_dir) {
    if (!entry.get("env")) entry.insert_or_assign("env", toml::table{});
    if (auto* env = entry.get_as<toml::table>("env"))
      env->insert_or_assign("VOREL_HOME", std::string(target.data_dir));
  } else if (auto* env = entry.get_as<toml::table>("env"); env && env->erase("VOREL_HOME") > 0) {
    if (env->empty()) entry.erase("env");
  }
  return doc;
}

std::string remove_from_statements(std::string_view text) {
  const auto statements = toml_scan::scan(text);
  std::vector<Edit> edits;
  for (std::size_t i = 0; i < statements.size(); ++i) {
    const Statement& s = statements[i];
    // The entry's own header and those of its sub-tables each take their whole section along.
    // Pairs under such a header are therefore left out below: a second edit for the same bytes
    // would overlap the first. What remains are pairs written from outside, such as `vorel =
    // {...}` or `vorel.command = ...` under `[mcp_servers]`.
    if (is_header(s) && toml_scan::starts_with(s.key, kVorel))
      edits.push_back(remove_section(text, statements, i));
    else if (!is_header(s) && toml_scan::starts_with(s.path(), kVorel) &&
             !toml_scan::starts_with(s.table, kVorel))
      edits.push_back({s.begin, s.end, ""});
  }
  return apply(text, std::move(edits));
}

// `mcp_servers = { vorel = {...}, other = {...} }`: the pair goes with one comma.
std::string remove_from_inline_table(std::string text) {
  // One pass removes one pair. Dotted keys can spread the entry over several, as in `{
  // vorel.command = "x", vorel.args = [] }`, and each removal shifts the offsets, so the text is
  // scanned afresh until no such pair is left.
  for (;;) {
    const auto statements = toml_scan::scan(text);
    auto holder = find_statement(statements, [](const Statement& s) {
      return !is_header(s) && s.path() == kServers;
    });
    if (!holder) return text;
    const Statement& s = statements[*holder];
    const auto pairs = toml_scan::inline_pairs(text, s.value_begin, s.value_end);
    // front() is defined for each pair, since the scanner's key() returns at least one part.
    auto vorel = std::find_if(pairs.begin(), pairs.end(),
                              [](const auto& pair) { return pair.key.front() == "vorel"; });
    if (vorel == pairs.end()) return text;
    const auto index = static_cast<std::size_t>(vorel - pairs.begin());
    // The sole pair: everything between the braces goes. Otherwise the comma after the pair goes
    // with it, or the one before it when the pair is last: `{ vorel = {}, a = 1 }` and `{ a = 1,
    // vorel = {} }` both become `{ a = 1 }`.
    Edit edit{s.value_begin + 1, s.value_end - 1, ""};
    if (pairs.size() > 1 && index + 1 < pairs.size())
      edit = {vorel->begin, pairs[index + 1].begin, ""};
    else if (pairs.size() > 1)
      edit = {pairs[index - 1].value_end, vorel->value_end, ""};
    const std::string before = text;
    text = apply(text, {edit});
    // An edit that changed nothing would be found again in the next pass, without end.
    if (text == before) return text;
  }
}

}  // namespace

std::expected<EntryState, ConfigError> check(std::string_view text, const EntryTarget& target,
                                             bool must_have_room) {
  auto doc = read_toml(text);
  if (!doc) return std::unexpected(doc.error());
  const auto* servers = doc->get_as<toml::table>("mcp_servers");
  const toml::node* entry = servers ? servers->get("vorel") : nullptr;
  const EntryState state = !entry ? EntryState::NoEntry
                           : is_ours(*entry, target) ? EntryState::OurEntry
                                                     : EntryState::OtherEntry;
  if (must_have_room && state != EntryState::OurEntry) {
    auto room = room_for_entry(*doc);
    if (!room) return std::unexpected(room.error());
    if (auto env = room_for_env(*room, target); !env) return std::unexpected(env.error());
  }
  return state;
}

std::expected<std::string, ConfigError> add(std::string_view text, const EntryTarget& target) {
  auto doc = read_toml(text);
  if (!doc) return std::unexpected(doc.error());
  auto room = room_for_entry(*doc);
  if (!room) return std::unexpected(room.error());
  const toml::node* entry = *room;
  if (entry && is_ours(*entry, target)) return std::string(text);
  if (auto env = room_for_env(entry, target); !env) return std::unexpected(env.error());

  std::string edited = apply(text, entry_edits(text, entry ? entry->as_table() : nullptr, target));
  auto reread = parse(edited);
  if (!reread || *reread != with_entry(std::move(*doc), target))
    return std::unexpected(ConfigError{std::string(kNotRoundTrip)});
  return edited;
}

std::expected<std::string, ConfigError> remove(std::string_view text) {
  auto doc = read_toml(text);
  if (!doc) return std::unexpected(doc.error());
  auto* servers = doc->get_as<toml::table>("mcp_servers");
  // No entry is a success with unchanged text. An entry that is present is removed whatever its
  // command is.
  if (!servers || !servers->contains("vorel")) return std::string(text);
  // The choice depends on how `mcp_servers` itself is written; an inline `vorel` inside a normal
  // `[mcp_servers]` is an ordinary pair for the statement scan.
  std::string edited = servers->is_inline() ? remove_from_inline_table(std::string(text))
                                            : remove_from_statements(text);

  // The edited text must read back as the old document without the entry. A `mcp_servers`
  // that only existed through its sub-tables goes with its last one.
  servers->erase("vorel");
  auto reread = parse(edited);
  // If a `[mcp_servers]` header remains in the text, both sides hold an empty table and nothing
  // more is erased. Once erased, `servers` no longer points to a live table.
  if (reread && servers->empty() && !reread->contains("mcp_servers")) doc->erase("mcp_servers");
  if (!reread || *reread != *doc) return std::unexpected(ConfigError{std::string(kNotRoundTrip)});
  return edited;
}

}  // namespace vorel::mcp_install::toml_config
