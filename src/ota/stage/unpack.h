// Unpacking a zstd-compressed tar archive into a fresh folder, entry by entry, as a stream.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace vorel::ota::stage {

// Decodes `archive` (zstd) through `decoded_limit` bytes and unpacks its regular files and
// folders under `folder` (see entry_kind and entry_path for what an entry may be and where
// it goes). Nothing is written through a link: a link found on the way fails the unpack.
// Errors: "not zstd: ..." when the decoder cannot be set up; "tar: " + the reader's,
// decoder's or system's error text; "the archive holds a link or a special file";
// "the archive reaches outside its folder". On error, what was unpacked stays in `folder`
// for the caller to remove.
std::expected<void, std::string> unpack_web_archive(std::string_view archive,
                                                    const std::filesystem::path& folder,
                                                    std::uint64_t decoded_limit);

}  // namespace vorel::ota::stage
