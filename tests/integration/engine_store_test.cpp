// Engine starts take the engine and the web interface from the component store when it
// holds fit ones, else the copies in the resources folder.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/engine.h"
#include "engine_test_folders.h"
#include "ota/store/active.h"
#include "ota/store/store.h"

namespace {

namespace fs = std::filesystem;
using vorel::ota::store::ComponentLayer;
using vorel::ota::store::Meta;
using vorel::ota::store::Status;
using vorel::test::EngineFolders;
namespace store = vorel::ota::store;

// An engine component is the fake engine, or with `broken` a program that fails at once.
fs::path add_component(const fs::path& data, ComponentLayer layer, const std::string& version,
                       const std::string& min, Status status, bool broken = false) {
  const fs::path dir = store::component_dir(data, layer, version);
  fs::create_directories(dir);
  if (layer == ComponentLayer::Engine && broken) {
    vorel::test::write_text(dir / "vorel-engine", "#!/bin/sh\nexit 3\n");
    fs::permissions(dir / "vorel-engine", fs::perms::owner_all);
  } else if (layer == ComponentLayer::Engine) {
    fs::copy_file(vorel::test::test_program("fake_engine"), dir / "vorel-engine");
  } else
    vorel::test::write_text(dir / "index.html", "<html>" + version + "</html>");
  EXPECT_TRUE(store::write_meta(dir, Meta{version, min, status}));
  return dir;
}

TEST(EngineFromStore, EnsureEngineStartsTheActiveComponents) {
  EngineFolders folders("good");
  folders.remove_engine();  // only the store's engine can start now
  const fs::path engine = add_component(folders.data, ComponentLayer::Engine, "1.0.0", "0.1.0",
                                        Status::Confirmed);
  const fs::path web = add_component(folders.data, ComponentLayer::Web, "1.2.0", "1.0.0",
                                     Status::Confirmed);
  add_component(folders.data, ComponentLayer::Engine, "2.0.0", "0.1.0", Status::Bad);

  auto started = vorel::engine::ensure_engine(folders.data, folders.resources);
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(folders.engine_environment()["VOREL_WEB_DIST"], web.string());
  EXPECT_EQ(folders.engine_environment()["VOREL_RESOURCES"], folders.resources.string());
}

TEST(EngineFromStore, WithoutAFitEngineTheResourceCopiesStart) {
  EngineFolders folders("good");
  // Staged (never confirmed) and too new for this shell: neither runs, and the web
  // interface that needs engine 1.0 does not suit the resource engine either.
  // Their programs fail at once, so a start can only succeed with the resource engine.
  add_component(folders.data, ComponentLayer::Engine, "1.0.0", "0.1.0", Status::Staged, true);
  add_component(folders.data, ComponentLayer::Engine, "1.1.0", "9.0", Status::Confirmed, true);
  add_component(folders.data, ComponentLayer::Web, "1.2.0", "1.0.0", Status::Confirmed);

  auto started = vorel::engine::ensure_engine(folders.data, folders.resources);
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(folders.engine_environment()["VOREL_WEB_DIST"], (folders.resources / "web").string());
  EXPECT_EQ(folders.starts().size(), 1u);
}

}  // namespace
