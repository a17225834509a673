#include "tools/code/install_package.h"

#include <unistd.h>

#include "base/regex.h"
#include "base/text.h"
#include "embedded/tools/install_package.json.h"
#include "sandbox/private_folder.h"
#include "sandbox/python_runtime.h"
#include "sandbox/sandbox.h"
#include "tools/input.h"
#include "workspace/layout.h"

namespace velmar_desktop::tools::install_package {
namespace {

/// Where the installers start: a name that is also that of an archive or a folder in their
/// current folder is taken from there, and built by code in it, so that folder must be one that
/// no command can write, which the core's own often is not.
const fs::path INSTALLER_FOLDER = "/";
constexpr const char* PIP_CONFIG_FILE = "PIP_CONFIG_FILE";

Result<> confirm(const char* title, std::string_view kind, std::string_view package,
                 const ToolContext& context) {
  if (context.app_handle == nullptr)
    return std::unexpected("Cannot show confirmation dialog: no app handle (headless mode)");
  const platform::Question question{
      title, fmt::format("The agent wants to install {} package: \"{}\"", kind, package), "Install",
      "Deny"};
  if (!context.app_handle->ask(question, context.cancel_token))
    return std::unexpected("User denied package installation.");
  return {};
}

ToolResult format_output(const Result<base::ProcessOutput>& process, std::string_view label) {
  if (!process) return fail("Failed to run {}: {}", label, process.error());
  if (process->ending == base::ProcessOutput::Ending::Cancelled) return std::unexpected(CANCELLED);
  auto ran = sandbox::combined_output(*process);
  if (!ran.success) return fail("{} failed (exit code {})\n{}", label, ran.exit_code, ran.output);
  return ToolResult::success(std::move(ran.output));
}

/// pip reads the user's configuration files in the home folder, which commands write when it is
/// the workspace: a folder or an index of theirs there would give the package that the user agreed
/// to, and pip would run its build code here. Given a file of settings, pip reads it in their
/// place; so it gets an empty one of its own in `folder`, where no command reaches, unless the
/// user's environment names one. The system's files and the environment's settings still count.
Result<> own_configuration(base::Command& pip, const fs::path& folder) {
  if (std::getenv(PIP_CONFIG_FILE) != nullptr) return {};
  const auto file = folder / "pip.conf";
  TRY(with_context(base::write_file_atomic(file, "", {.durable = false}),
                   "Failed to prepare pip's settings"));
  pip.env.emplace(PIP_CONFIG_FILE, file.native());
  return {};
}

/// The user's package folder, with its missing parents, each made and opened on the handle of the
/// folder above it: a link that a command may have left at one of them is refused, since pip would
/// write where it leads and every Python of Velmar's load from there.
Result<> make_package_folder(const fs::path& folder) {
  const auto home = base::home_dir();
  if (!home || !folder.is_absolute()) return fail("Cannot determine home directory");
  return workspace::create_state_dir(*home, folder);
}

ToolResult install_pip(const std::string& package, const ToolContext& context) {
  // A name that began with "-" or "." would be an option or a local path.
  static const base::Regex valid(R"(^[A-Za-z0-9][A-Za-z0-9 !,.<=>\[\]_-]{0,199}$)");
  if (!valid.is_match(package)) {
    return fail(
        "Invalid package name. Only alphanumeric characters, dots, hyphens, underscores, brackets, "
        "commas, and version specifiers are allowed.");
  }
  TRY(confirm("Install Python Package", "Python", package, context));

  const auto folder = python::resolve_site_packages();
  TRY(with_context(make_package_folder(folder), "Failed to create site-packages directory"));
  // Isolated, so that neither the current folder nor the user's site folder, which a command may
  // have written, can stand in for pip. Wheels only: a package that comes as source would be built
  // by its own code, downloaded and run here, outside the sandbox.
  base::Command pip{.args = {"python3", "-I", "-m", "pip", "install", "--target", folder,
                             "--no-input", "--only-binary", ":all:", package},
                    .working_dir = INSTALLER_FOLDER};
  // pip unpacks, builds and stages the package in its temporary folder, and runs the build there:
  // not in the shared /tmp, which a command running meanwhile may write.
  const auto temporary = TRY(with_context(sandbox::PrivateFolder::create(sandbox::TEMPORARY),
                                          "Failed to create a temporary folder for pip"));
  pip.env["TMPDIR"] = temporary.path();
  TRY(own_configuration(pip, temporary.path()));
  return format_output(
      base::run_process(sandbox::without_secrets(std::move(pip)), context.cancel_token),
      "pip install");
}

ToolResult install_system(const std::string& package, const ToolContext& context) {
  // To apt-get, a final "-" means that the package is to be removed.
  static const base::Regex valid(R"(^[A-Za-z0-9][A-Za-z0-9._-]{0,99}(?<!-)$)");
  if (!valid.is_match(package)) {
    return fail(
        "Invalid system package name. Only alphanumeric characters, dots, hyphens, and underscores "
        "are allowed.");
  }
  TRY(confirm("Install System Package", "system", package, context));

  // Without the setting, a name that no package has is taken as a pattern of names, and every
  // package that it fits would be installed, none of which the dialog named.
  base::Command apt{
      .args = {"apt-get", "-o", "APT::Cmd::Pattern-Only=true", "install", "-y", package},
      .working_dir = INSTALLER_FOLDER};
  if (::geteuid() != 0) apt.args.insert(apt.args.begin(), "pkexec");
  // An installation that is killed half way leaves the system's packages broken, so it runs on.
  return format_output(base::run_process(sandbox::without_secrets(std::move(apt)), {}),
                       "apt-get install");
}

}  // namespace

Json InstallPackage::definition() const {
  return load_definition(embedded::tools_install_package_json);
}

ToolResult InstallPackage::execute(const Json& input, const ToolContext& context) const {
  const std::string package(base::trim(TRY(required_string(input, "package"))));
  const auto type = base::string_or(input, "type", "pip");
  if (type == "pip") return install_pip(package, context);
  if (type == "system") return install_system(package, context);
  return fail("Unknown package type: '{}'. Use 'pip' or 'system'.", type);
}

}  // namespace velmar_desktop::tools::install_package
