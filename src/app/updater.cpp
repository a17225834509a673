/*
 * Takes an update from the manifest to the installed files. The check yields an update only for a
 * newer version, the download gathers its package in memory, and the installation verifies those
 * bytes before it unpacks them beside the current folder and swaps the two. The manifest itself
 * carries no signature here, so its version counts only once the package's signed comment agrees
 * with it.
 */
#include "app/updater.h"

#include <cstdio>

#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "app/config.h"
#include "app/installation.h"
#include "app/signature.h"
#include "app/version.h"
#include "base/hash.h"
#include "base/http.h"
#include "base/number.h"
#include "base/process.h"
#include "base/record.h"
#include "base/text.h"
#include "platform/local_services.h"
#include "platform/locations.h"

namespace velmar_desktop::app {
namespace {

using namespace std::chrono_literals;

constexpr int NO_CONTENT = 204;
constexpr auto MANIFEST_TIMEOUT = 30s;
constexpr auto DOWNLOAD_SILENCE = 60s;
// A limit of 1 MiB.
constexpr std::size_t MAX_MANIFEST_BYTES = 1 << 20;
// The limit is 2 GiB; the unsigned long keeps the shift from overflowing an int.
constexpr std::size_t MAX_PACKAGE_BYTES = 2UL << 30;
/// Smaller steps would flood the page with events.
constexpr std::size_t PROGRESS_STEP_BYTES = 256 << 10;

// A status that is not ok becomes an error here, so callers read bodies of successful responses
// only.
Result<base::http::Response> fetch(const std::string& url, std::optional<base::Duration> timeout,
                                   std::stop_token stop) {
  const auto agent = fmt::format("{}/{}", PACKAGE_NAME, platform::deployment().version);
  base::http::Request request{
      .url = url, .headers = {{"User-Agent", agent}}, .timeout = timeout, .follow_redirects = true};
  // Without the services' certificate, the system's authorities refuse them, as they should.
  const auto certificate =
      platform::is_local_services(url) ? platform::read_services_certificate() : std::nullopt;
  if (certificate) request.trusted_certificates = *certificate;
  auto response = TRY(base::http::send(request, std::move(stop)));
  if (!response.ok()) return std::unexpected(base::http::status_text(response.status()));
  return response;
}

// The machine name comes from the running kernel, for example "linux-x86_64". It picks the package
// in the manifest and is part of the file name that the signature must state.
std::string platform_name() {
  utsname system{};
  ::uname(&system);
  return fmt::format("linux-{}", system.machine);
}

Result<std::optional<Update>> read_manifest(std::string_view text, const Version& current) {
  const auto manifest = TRY(base::parse_json(text));
  const auto offered = base::string_or(manifest, "version");
  // The version is judged before the package is looked up, so a manifest without this platform is
  // an error only when it offers something newer.
  if (!TRY(Version::parse(offered)).is_newer_than(current)) return std::nullopt;

  const auto& package = base::member(base::member(manifest, "platforms"), platform_name());
  // An offered "v1.4.0" is kept as "1.4.0", the form from which the expected file name is built.
  Update update{.version = std::string(base::strip_prefix(offered, "v").value_or(offered)),
                .notes = std::optional<std::string>(base::get_string(manifest, "notes")),
                .date = std::optional<std::string>(base::get_string(manifest, "pub_date")),
                .url = base::string_or(package, "url"),
                .signature = base::string_or(package, "signature")};
  if (update.url.empty()) return fail("no package for {}", platform_name());
  return update;
}

/// A signature holds for the bytes, and its trusted comment says which release they are: a genuine
/// older package must not pass for a newer one.
Result<> check_release(std::string_view trusted_comment, const Update& update,
                       std::string_view running) {
  std::string_view signed_file;
  // The comment's fields are parted by tabs; should several name a file, the last one counts.
  for (const auto field : base::split(trusted_comment, "\t")) {
    if (const auto file = base::strip_prefix(field, "file:")) signed_file = *file;
  }
  // One comparison covers product, version and platform, since all three are in the name.
  const auto expected = package_file_name(update.version);
  if (signed_file != expected) {
    return fail("The signature is for {}, not for {}",
                signed_file.empty() ? "an unnamed file" : base::to_valid_utf8(signed_file),
                expected);
  }
  // The name has shown that the update's version is the signed one, so comparing it with the
  // running version now refuses a genuine but older release.
  if (!TRY(Version::parse(update.version)).is_newer_than(TRY(Version::parse(running)))) {
    return fail("Version {} is not newer than the running version {}", update.version, running);
  }
  return {};
}

// The archive goes to tar through its standard input and is not stored on the disk. Without the
// owner option, tar run as root would restore the owners recorded in the archive.
Result<> unpack(std::string package, const fs::path& folder, const std::stop_token& stop) {
  const auto output = TRY(base::run_process({.args = {"tar", "-xzf", "-", "--no-same-owner"},
                                             .working_dir = folder,
                                             .input = std::move(package)},
                                            stop));
  // Asked before the exit status, so that a cancelled run is reported as such and not as a failure
  // of tar.
  if (stop.stop_requested()) return std::unexpected(CANCELLED);
  if (!output.succeeded()) return std::unexpected(base::to_valid_utf8(base::trim(output.err)));
  return {};
}

// Both paths must exist on one file system. The swap is atomic: the installation's path leads to
// either the old or the new folder at every moment, and afterwards `fresh` holds the old one.
Result<> exchange(const fs::path& fresh, const fs::path& installation) {
  // The new files must be on the disk before the old ones go.
  const auto folder = TRY(base::File::open(fresh, O_RDONLY | O_DIRECTORY));
  // The second call is made only if the first succeeds, so errno belongs to the one that failed.
  if (::syncfs(folder.descriptor()) != 0 ||
      ::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, installation.c_str(), RENAME_EXCHANGE) != 0) {
    return std::unexpected(base::os_error(errno));
  }
  return {};
}

/// The search model is fetched after installation and is no part of a package, so the new
/// installation gets the models of the old one that it does not bring itself. They are linked,
/// not moved, so that a failed exchange leaves the old installation whole.
Result<> keep_fetched_models(const fs::path& installation, const fs::path& fresh) {
  const auto models = fs::path("resources") / "models";
  const auto found = base::list_dir(installation / models);
  // An installation without a readable models folder has nothing to keep, which is no failure.
  if (!found) return {};
  TRY(base::create_dirs(fresh / models));
  for (const auto& model : *found) {
    const auto target = fresh / models / model.filename();
    // A model that the package brought is left as it is.
    if (base::link_info(target)) continue;
    std::error_code error;
    constexpr auto KEEP = fs::copy_options::recursive | fs::copy_options::copy_symlinks;
    // Hard links take no second copy of the data, and the files outlive the removal of the old
    // folder. Symbolic links are copied as links, not followed.
    fs::copy(model, target, KEEP | fs::copy_options::create_hard_links, error);
    if (error) {
      // Another file system lies below the models' folder.
      base::remove_tree(target);
      error.clear();
      fs::copy(model, target, KEEP, error);
    }
    if (error) return fail("{}: {}", base::path_text(model.filename()), error.message());
  }
  return {};
}

}  // namespace

Result<std::optional<Update>> check_for_update(const platform::Deployment& deployment,
                                               std::stop_token stop) {
  constexpr std::string_view STEP = "Failed to fetch the update manifest";
  const auto current = TRY(Version::parse(deployment.version));
  auto response =
      TRY(with_context(fetch(deployment.update_url, MANIFEST_TIMEOUT, std::move(stop)), STEP));
  // This answer has no body, so it must be handled before the text is read as JSON.
  if (response.status() == NO_CONTENT) return std::nullopt;
  const auto text = TRY(with_context(response.read_all(MAX_MANIFEST_BYTES), STEP));
  return with_context(read_manifest(text, current), "Invalid update manifest");
}

// The whole package is held in memory and returned. The "finished" event is sent only after a
// complete read; a failure returns early without it.
Result<std::string> download_update(const Update& update, platform::AppHandle& app,
                                    std::stop_token stop) {
  const auto report = [&](const Json& event) { app.emit("updater:download", base::dump(event)); };
  // No limit is set for the whole transfer, as a large package may take long; each read below has
  // its own limit on silence instead.
  auto response = TRY(fetch(update.url, std::nullopt, std::move(stop)));
  const auto length = base::parse_u64(response.header("content-length").value_or(""));
  // Without a usable length the page gets null and cannot work out a share.
  report({{"event", "started"}, {"contentLength", base::or_null(length)}});

  std::string package;
  std::size_t reported = 0;
  for (bool ended = false; !ended;) {
    const auto chunk = TRY(response.read_chunk(DOWNLOAD_SILENCE));
    // An empty chunk marks the end of the body.
    ended = chunk.empty();
    package += chunk;
    if (package.size() > MAX_PACKAGE_BYTES) return std::unexpected("the package is too large");
    // At the end even one unreported byte is sent, so the steps add up to the package's size. With
    // chunks of 100 KiB, a package of 700 KiB is reported as 300, 300 and a last 100.
    if (const auto step = package.size() - reported; step >= (ended ? 1 : PROGRESS_STEP_BYTES)) {
      report({{"event", "progress"}, {"chunkLength", step}});
      reported = package.size();
    }
  }
  report({{"event", "finished"}});
  return package;
}

std::string package_file_name(std::string_view version) {
  return fmt::format("{}-{}-{}.tar.gz", PRODUCT_NAME, version, platform_name());
}

// The order matters: the signature is checked first, then the release it names, and only then does
// tar see the bytes. The stop request reaches the unpacking alone; the later steps run to their
// end.
Result<> install_update(const Update& update, std::string package, std::string_view public_key,
                        std::string_view running, const fs::path& installation,
                        std::stop_token stop) {
  const auto comment = TRY(verify_signature(package, update.signature, public_key));
  TRY(check_release(comment, update, running));

  // Beside the installation, because an exchange cannot cross file systems.
  const auto staging =
      installation.parent_path() / (platform::UPDATE_STAGING_PREFIX + base::uuid_v4());
  TRY(with_context(base::create_dirs(staging, 0700), "Failed to prepare the update"));
  // Runs on every way out from here. After a successful exchange the staging folder holds the old
  // installation, which is thereby removed.
  const base::OnExit clean_up([&] { base::remove_tree(staging); });
  TRY(with_context(unpack(std::move(package), staging, stop), "Failed to unpack the update"));

  // The package must have one folder of this name at its top, as the exchange puts that folder in
  // the installation's place.
  const auto fresh = staging / PRODUCT_NAME;
  if (!is_installation(fresh)) return std::unexpected("The package does not hold the application");
  // Has to come before the exchange, while the old models are still at the installation's path.
  TRY(with_context(keep_fetched_models(installation, fresh), "Failed to keep the search model"));
  return with_context(exchange(fresh, installation), "Failed to install the update");
}

}  // namespace velmar_desktop::app
