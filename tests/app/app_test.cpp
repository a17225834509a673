/*
 * Checks the application around the agent: variables from env files, the order of versions, the
 * offer and installation of updates, signatures, desktop entries and the number of allowed
 * commands. The tests work on real files in temporary folders, and those that need keys and
 * signatures run minisign through a shell. An update takes two steps: check_for_update compares
 * versions and looks for a package, then install_update holds the package's bytes, the file name
 * in its signature and its version against what was offered before it replaces the folder. Some
 * tests change the environment of the whole process, which outlasts them unless it is put back.
 */
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

#include "app/capability.h"
#include "app/env_files.h"
#include "app/installation.h"
#include "app/signature.h"
#include "app/updater.h"
#include "app/version.h"
#include "base/hash.h"
#include "base/process.h"
#include "base/scope.h"
#include "base/text.h"
#include "support/matchers.h"
#include "support/processes.h"
#include "support/scripted_model/scripted_model.h"
#include "support/temp_workspace.h"

namespace velmar_desktop::app {
namespace {

using namespace support;

TEST(EnvFiles, TheNearestLocalFileGoesFirstAndTheEnvironmentBeforeBoth) {
  const TempWorkspace ws;
  ws.write(".env.local", "VELMAR_T_BOTH=local\nVELMAR_T_SET=local\n");
  ws.write(".env", "VELMAR_T_FAR=yes\n");
  // A line without "=" is skipped. An unquoted value is trimmed and ends at a "#" after a space,
  // while the one inside "a#b" stays. Single quotes keep "$" and backslashes as they are. Double
  // quotes expand variables, turn "\n" into a line break and may run over two lines.
  ws.write(
      "a/.env",
      "VELMAR_T_BOTH=plain\r\n# VELMAR_T_OFF=1\nnonsense\nexport VELMAR_T_BARE = a#b c # note\n"
      "VELMAR_T_EMPTY= # note\nVELMAR_T_SINGLE='$VELMAR_T_SET # \\n'\n"
      "VELMAR_T_DOUBLE=\"${VELMAR_T_SET}\\n\\\"x\\\"\ny\" # note\n");
  ::setenv("VELMAR_T_SET", "process", 1);
  // Nothing here creates "a/b"; the search starts there and goes up. It takes the nearest file of
  // each name, so "a/.env" hides the one in the root and VELMAR_T_FAR stays unset, while the
  // root's ".env.local" is still found. A variable that is already set is kept, so whatever is
  // loaded first wins.
  load_env_files(ws.root() / "a/b");

  const std::pair<const char*, const char*> cases[] = {{"VELMAR_T_BOTH", "local"},
                                                       {"VELMAR_T_SET", "process"},
                                                       {"VELMAR_T_FAR", nullptr},
                                                       {"VELMAR_T_OFF", nullptr},
                                                       {"VELMAR_T_BARE", "a#b c"},
                                                       {"VELMAR_T_EMPTY", ""},
                                                       {"VELMAR_T_SINGLE", "$VELMAR_T_SET # \\n"},
                                                       {"VELMAR_T_DOUBLE", "process\n\"x\"\ny"}};
  for (const auto& [name, value] : cases) EXPECT_STREQ(std::getenv(name), value) << name;
}

// The agent can write a ".env" where the application starts, for instance in a home folder that is
// the workspace: it must not choose what runs unconfined, widen the sandbox or move the secrets.
TEST(EnvFiles, SetNoneOfTheSystemsOrTheSandboxsVariables) {
  const TempWorkspace ws;
  const char* refused[] = {"LD_PRELOAD",
                           "XDG_DATA_HOME",
                           "PYTHONPATH",
                           "HTTPS_PROXY",
                           "VELMAR_PYTHON_BINARY",
                           "VELMAR_SANDBOX_ALLOW_NETWORK",
                           "VELMAR_SANDBOX_LANDLOCK_ABI"};
  // An ordinary variable in the same file shows that the file was read, so the refused ones are
  // missing because of their names.
  std::string lines = "VELMAR_LOG=debug\n";
  // Each is unset first, as a value inherited from outside would look like one taken from the
  // file.
  for (const auto* name : refused) {
    ::unsetenv(name);
    lines += fmt::format("{}={}\n", name, ws.root().native());
  }
  ws.write(".env", lines);
  load_env_files(ws.root());
  for (const auto* name : refused) EXPECT_EQ(std::getenv(name), nullptr) << name;
  EXPECT_STREQ(std::getenv("VELMAR_LOG"), "debug");
  ::unsetenv("VELMAR_LOG");
}

// A command can leave such a file huge and sparse; the application must still start.
TEST(EnvFiles, AHugeOneIsPassedOver) {
  const TempWorkspace ws;
  ws.write(".env", "VELMAR_T_HUGE=1\n");
  ASSERT_EQ(::truncate((ws.root() / ".env").c_str(), off_t{64} << 30), 0);
  ws.write("a/.env", "VELMAR_T_NEAR=1\n");
  // At 4 MiB this one would fit in memory with ease, so the limit must lie below that. Its first
  // line is a valid assignment, which would show if just the beginning were read.
  ASSERT_EQ(::truncate((ws.root() / "a/.env").c_str(), 4 << 20), 0);
  ::unsetenv("VELMAR_T_HUGE");
  ::unsetenv("VELMAR_T_NEAR");
  load_env_files(ws.root());
  load_env_files(ws.root() / "a");
  EXPECT_EQ(std::getenv("VELMAR_T_HUGE"), nullptr);
  EXPECT_EQ(std::getenv("VELMAR_T_NEAR"), nullptr);
}

TEST(Version, FollowsSemanticPrecedence) {
  // Each step tests one rule: a numeric part ranks below a word, a longer pre-release above its
  // own beginning, 11 above 2 as numbers, a release above its pre-releases, and 10 above 9. Build
  // metadata after "+" and a leading "v" must parse too.
  const std::vector rising = {"2.9.0-2",       "2.9.0-beta", "2.9.0-beta.2",
                              "2.9.0-beta.11", "2.9.0+5",    "v2.10.0"};
  for (std::size_t a = 0; a < rising.size(); ++a) {
    // Comparing all pairs in both directions also shows that no version is newer than itself.
    for (std::size_t b = 0; b < rising.size(); ++b) {
      EXPECT_EQ(Version::parse(rising[a])->is_newer_than(*Version::parse(rising[b])), a > b)
          << rising[a] << " " << rising[b];
    }
  }
}

TEST(Updater, OffersNothingButANewerVersionForThisPlatform) {
  ScriptedModel server;
  const auto check = [&](Reply reply) {
    server.on("/latest.json", std::move(reply));
    return check_for_update({.version = "2.9.0", .update_url = server.url() + "/latest.json"}, {});
  };
  // The outer result says whether the check worked, the optional inside it whether there is an
  // update. No content and an equal version are both a successful check with nothing to offer; the
  // cases after them are errors.
  EXPECT_FALSE(check({.status = 204, .body = ""}).value());
  EXPECT_FALSE(check(Reply::json({{"version", "2.9.0"}})).value());
  EXPECT_THAT(check(Reply::json({{"version", "3.0.0"}})), FailsWith("no package for linux-"));
  EXPECT_THAT(check(Reply::json({{"version", "3"}})), FailsWith("Not a version"));
  EXPECT_THAT(check({.status = 503, .body = ""}), FailsWith("503"));
}

TEST(Signature, OnlyTheKeysOwnSignatureOfTheseBytesHolds) {
  const TempWorkspace ws;
  ws.write("data", "package");
  const auto made =
      base::run_process({.args = {"sh", "-ec",
                                  "for k in a b; do minisign -GW -p $k.pub -s $k.key; done;"
                                  "minisign -S -s a.key -m data -t note -x hashed; minisign -Sl -s "
                                  "a.key -m data -x plain"},
                         .working_dir = ws.root()},
                        {});
  // The shell runs with -e, so a failure of minisign ends it and shows up here instead of as a
  // puzzling mismatch below.
  ASSERT_TRUE(made->succeeded()) << made->err;
  const auto file = [&](const char* name) { return base::base64_encode(*ws.read(name)); };
  // Changes only the trusted comment and leaves the signature of the data as it was. minisign
  // signs that comment too, so the result has to be refused.
  const auto reworded = base::base64_encode(base::replace_all(*ws.read("hashed"), "note", "lie"));

  // "hashed" signs a hash of the data, and "plain" is minisign's legacy format, which signs the
  // data itself; both have to be accepted.
  for (const auto* signature : {"hashed", "plain"}) {
    EXPECT_THAT(verify_signature("package", file(signature), file("a.pub")), Succeeds());
    EXPECT_THAT(verify_signature("packagf", file(signature), file("a.pub")),
                FailsWith("not match"));
  }
  // Success gives back the trusted comment, which the installation of updates relies on to learn
  // what file was signed.
  EXPECT_THAT(verify_signature("package", file("hashed"), file("a.pub")), Yields("note"));
  EXPECT_THAT(verify_signature("package", reworded, file("a.pub")), FailsWith("not match"));
  // The signature names the key it was made with, so a wrong key gets an error of its own, apart
  // from that for changed data.
  EXPECT_THAT(verify_signature("package", file("hashed"), file("b.pub")), FailsWith("another key"));
  EXPECT_THAT(verify_signature("package", file("hashed"), ""), FailsWith("No valid public key"));
  EXPECT_THAT(verify_signature("package", "", file("a.pub")), FailsWith("malformed"));
}

TEST(Installation, AFolderWithOtherPeoplesFilesIsNeverReplaced) {
  // One stranger lies at the top and one inside a folder that belongs to the installation, so
  // looking at the top level alone would not do. Each gets a new workspace, as the first would
  // otherwise spoil the check for the second.
  for (const auto* stranger : {"notes.txt", "bin/python3"}) {
    const TempWorkspace ws;
    ws.write("bin/velmar", "");
    ws.write("share/applications/com.norva.velmar.desktop", "");
    EXPECT_TRUE(is_installation(ws.root()));
    ws.write(stranger, "");
    EXPECT_FALSE(is_installation(ws.root())) << stranger;
  }
}

TEST(Installation, AHugeEntryInTheUsersApplicationsIsWrittenAnewWithoutBeingRead) {
  const TempWorkspace ws;
  ws.write("velmar/bin/velmar", "");
  ws.write("velmar/share/applications/com.norva.velmar.desktop",
           "[Desktop Entry]\nExec=velmar-start\n");
  // As a command leaves it where the home folder is the workspace: 64 GiB that take nothing.
  const auto entry = ws.write("data/applications/com.norva.velmar.desktop", "[Desktop Entry]");
  ASSERT_EQ(::truncate(entry.c_str(), off_t{64} << 30), 0);
  // Runs at the end of the test, also when an ASSERT leaves it early, and unsets the variable
  // again if there was none before.
  const base::OnExit restore([old = std::getenv("XDG_DATA_HOME")] {
    old != nullptr ? ::setenv("XDG_DATA_HOME", old, 1) : ::unsetenv("XDG_DATA_HOME");
  });
  ::setenv("XDG_DATA_HOME", (ws.root() / "data").c_str(), 1);

  // Puts the three outcomes into one string: the error, "written" when the entry was changed, or
  // "kept" when it was already right.
  const auto written = [&]() -> std::string {
    const auto done = write_desktop_entry(ws.root() / "velmar");
    if (!done) return done.error();
    return *done ? "written" : "kept";
  };
  EXPECT_EQ(in_small_child(written), "written");
  // The size is checked before the content, because reading the entry back at 64 GiB would be the
  // very thing to avoid.
  ASSERT_LT(fs::file_size(entry), 4096U);
  EXPECT_THAT(ws.read(entry).value_or(""), testing::StartsWith("[Desktop Entry]\nExec=\""));
  // The second run finds the entry it has just written and leaves it alone.
  EXPECT_EQ(in_small_child(written), "kept");
}

// The core writes the entry itself, though the file tools and commands may not.
TEST(Installation, LaunchAtLoginWritesAndRemovesItsEntry) {
  const TempWorkspace ws;
  const base::OnExit restore([old = std::getenv("XDG_CONFIG_HOME")] {
    old != nullptr ? ::setenv("XDG_CONFIG_HOME", old, 1) : ::unsetenv("XDG_CONFIG_HOME");
  });
  ::setenv("XDG_CONFIG_HOME", (ws.root() / "config").c_str(), 1);
  const auto entry = ws.root() / "config/autostart/com.norva.velmar.desktop";

  // Nothing in this test creates the "config/autostart" folder, so switching it on has to do so.
  ASSERT_TRUE(set_autostart(true));
  EXPECT_TRUE(is_autostart_enabled());
  EXPECT_THAT(ws.read(entry).value_or(""), testing::HasSubstr("\nExec=\""));
  ASSERT_TRUE(set_autostart(false));
  EXPECT_FALSE(is_autostart_enabled());
  EXPECT_FALSE(fs::exists(entry));
}

TEST(Updater, InstallsOnlyASignedPackageAndKeepsTheFetchedModel) {
  const TempWorkspace ws;
  const auto model = "resources/models/multilingual-e5-small/model.safetensors";
  // Each program file holds the name of its own folder, so its content tells later which of the
  // two is installed.
  for (const auto* folder : {"old/velmar", "next/velmar"}) {
    ws.write(fmt::format("{}/bin/velmar", folder), folder);
    ws.write(fmt::format("{}/share/applications/com.norva.velmar.desktop", folder), "");
  }
  // This model is in the old installation only, and the next one in the package only; after the
  // update both must be there.
  ws.write(fmt::format("old/velmar/{}", model), "weights");
  ws.write("next/velmar/resources/models/other/model.safetensors", "packed");
  // As scripts/pack signs them: the trusted comment names the file, and so the release.
  const auto made = base::run_process(
      {.args = {"sh", "-ec",
                "tar -czf package -C next velmar; minisign -GW -p key.pub -s key.sec;"
                "for v in 1.0.0 2.0.0 3.0.0; do f=velmar-$v-linux-$(uname -m).tar.gz;"
                "  cp package $f; minisign -S -s key.sec -m $f; done;"
                "cp package velmar-3.0.0-linux-other.tar.gz;"
                "minisign -S -s key.sec -m velmar-3.0.0-linux-other.tar.gz;"
                "minisign -S -s key.sec -m package -x unnamed.minisig -t 'timestamp:1'"},
       .working_dir = ws.root()},
      {});
  // The archives for the three versions are copies of one package, so the same bytes match each
  // signature and only the signed file name tells them apart. The default trusted comment holds
  // that name; "unnamed" replaces it with one that has none.
  ASSERT_TRUE(made->succeeded()) << made->err;
  const auto file = [&](const std::string& name) { return *ws.read(name); };
  const auto installation = ws.root() / "old/velmar";
  // The running version is fixed at 2.0.0, so of the signed versions only 3.0.0 is newer.
  const auto install = [&](std::string package, std::string_view version,
                           const std::string& signature) {
    const Update update{.version = std::string(version),
                        .signature = base::base64_encode(file(signature))};
    return install_update(update, std::move(package), base::base64_encode(file("key.pub")), "2.0.0",
                          installation, {});
  };
  const auto signed_as = [&](std::string_view version) {
    return package_file_name(version) + ".minisig";
  };

  // A single byte more is enough for a refusal, though the version and the signed name are right.
  EXPECT_THAT(install(file("package") + "x", "3.0.0", signed_as("3.0.0")),
              FailsWith("The signature does not match"));
  // Genuine packages, each offered as what it is not, or as what is not newer.
  const std::tuple<std::string, std::string, std::string> refused[] = {
      {"9.9.9", signed_as("1.0.0"), "is for velmar-1.0.0-linux-"},
      {"3.0.0", signed_as("1.0.0"), "is for velmar-1.0.0-linux-"},
      {"3.0.0", "velmar-3.0.0-linux-other.tar.gz.minisig", "is for velmar-3.0.0-linux-other"},
      {"3.0.0", "unnamed.minisig", "is for an unnamed file"},
      {"2.0.0", signed_as("2.0.0"), "Version 2.0.0 is not newer than the running version 2.0.0"},
      {"1.0.0", signed_as("1.0.0"), "Version 1.0.0 is not newer"},
  };
  // In the first four the signed name is not that of the version offered for this machine. In the
  // last two it is, so only the comparison with the running version can refuse them.
  for (const auto& [offered, signature, error] : refused) {
    EXPECT_THAT(install(file("package"), offered, signature), FailsWith(error)) << signature;
  }
  // After all the refusals the old program is still in place, so nothing is replaced before the
  // checks are through.
  EXPECT_EQ(ws.read(installation / "bin/velmar"), "old/velmar");

  ASSERT_THAT(install(file("package"), "3.0.0", signed_as("3.0.0")), Succeeds());
  EXPECT_EQ(ws.read(installation / "bin/velmar"), "next/velmar");
  // The package does not bring this model, so it must be carried over from the old folder instead
  // of being lost with it.
  EXPECT_EQ(ws.read(installation / model), "weights");
  EXPECT_EQ(ws.read(installation / "resources/models/other/model.safetensors"), "packed");
  // The installation stands alone in its parent folder: neither the unpacked package nor the old
  // version is left beside it.
  EXPECT_THAT(*base::list_dir(ws.root() / "old"), testing::ElementsAre(installation));
}

TEST(Capability, GrantsItsFixedSet) {
  // A count says nothing about which commands are in the set, but one added or removed fails here
  // until this number is changed too.
  EXPECT_EQ(allowed_desktop_commands().size(), 119);
}

}  // namespace
}  // namespace velmar_desktop::app
