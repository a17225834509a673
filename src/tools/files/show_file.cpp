/*
 * Presents a file in the chat, either as a card with its path and details or, on request, as an
 * upload to the backend. execute has describe check the path and take the name, type and size,
 * then returns file_card or the outcome of send_file_to_chat as JSON. The card needs no contents,
 * while the upload reads the file through the workspace's handle, takes the current token and
 * posts the bytes in base64.
 */
#include "tools/files/show_file.h"

#include "base/hash.h"
#include "embedded/tools/show_file.json.h"
#include "tools/files/common.h"
#include "workspace/mime.h"
#include "workspace/root.h"

namespace velmar_desktop::tools::show_file {
namespace {

// Bounds the raw bytes; base64 makes four characters of three bytes, so 50 MB becomes about 67 MB
// in the request.
constexpr std::uint64_t MAX_UPLOAD_BYTES = 50 * files::MB;
constexpr std::chrono::seconds UPLOAD_TIME_LIMIT(120);

struct ShownFile {
  fs::path path;
  std::string name;
  std::string_view mime_type;
  // As it was when describe looked; an upload reports the number of bytes it read instead.
  std::uint64_t size;
};

Result<ShownFile> describe(const Json& input, const ToolContext& context) {
  const auto path = TRY(existing_path(input, context));
  const auto info = TRY(with_context(base::file_info(path), "Cannot access file"));
  if (!info.is_file()) return fail("Path is not a file");
  return ShownFile{path, base::path_text(path.filename()),
                   mime_from_ext(base::lower_extension(path)), info.size};
}

Json file_card(const ShownFile& file) {
  return {{"filePath", base::path_text(file.path)},
          {"filename", file.name},
          {"mimeType", file.mime_type},
          {"sizeBytes", file.size},
          {"status", "file_card"}};
}

/// With the token as it is now, which may be newer than the run's.
Result<backend::Client> current_backend(const ToolContext& context) {
  if (!context.app_state) return fail("No state context for file upload");
  // Held only within this function, so the lock is free again before the upload, which can take
  // two minutes.
  const auto state = context.app_state->lock();
  if (!state->auth_token) return fail("Not authenticated");
  return backend::Client{backend::base_url_of(state->proxy_url), *state->auth_token};
}

/// Gives the path under which the backend stored the file.
Result<std::string> post_upload(const backend::Client& client, const Json& body,
                                const std::stop_token& stop) {
  const auto reply =
      client.post("/api/files/upload", body, {.timeout = UPLOAD_TIME_LIMIT, .stop = stop});
  // Told apart from other failures so that the message can name the limit.
  if (!reply && reply.error().kind == base::http::Error::Kind::Timeout) {
    return fail("File upload timed out after {}s", UPLOAD_TIME_LIMIT.count());
  }
  if (!reply) return fail("File upload request failed: {}", reply.error().message);
  if (!reply->ok()) return fail("File upload failed ({}): {}", reply->status, reply->body);
  const auto answer = reply->json();
  if (!answer) return fail("Invalid response from upload");
  return base::string_or(*answer, "storagePath");
}

Result<Json> send_file_to_chat(const ShownFile& file, const std::string& name,
                               const ToolContext& context) {
  // Spares reading a file that is already too large; the check after the read catches one that
  // grew.
  if (file.size > MAX_UPLOAD_BYTES) {
    return fail(
        "File too large ({} MB). Maximum upload size is 50 MB. Use show_file instead for local "
        "preview.",
        files::megabytes(file.size));
  }
  const auto root = TRY(WorkspaceRoot::open(context.workspace));
  // No further than the bound, should a command have grown it since its size was taken.
  const auto bytes =
      TRY(with_context(root.read(file.path, MAX_UPLOAD_BYTES + 1), "Error reading file"));
  // The read asked for one byte past the bound, so getting that byte shows that the file is longer
  // than 50 MB, and a cut-off copy is not uploaded.
  if (bytes.size() > MAX_UPLOAD_BYTES) {
    return fail(
        "File too large ({} MB). Maximum upload size is 50 MB. Use show_file instead for "
        "local preview.",
        files::megabytes(bytes.size()));
  }
  const auto client = TRY(current_backend(context));
  if (!context.conversation_id) return fail("No conversation ID available for file upload");
  const Json body{{"conversationId", *context.conversation_id},
                  {"data", base::base64_encode(bytes)},
                  {"filename", name},
                  {"mimeType", file.mime_type}};
  const auto storage_path = TRY(post_upload(client, body, context.cancel_token));
  return Json{{"bucket", "files"},          {"fileName", name},      {"fileSize", bytes.size()},
              {"mimeType", file.mime_type}, {"status", "file_sent"}, {"storagePath", storage_path}};
}

}  // namespace

Json ShowFile::definition() const {
  return load_definition(embedded::tools_show_file_json);
}

ToolResult ShowFile::execute(const Json& input, const ToolContext& context) const {
  const auto file = TRY(describe(input, context));
  // A missing upload flag means a card. The filename from the input applies to the upload alone; a
  // card shows the file's own name.
  auto answer =
      base::get_bool(input, "upload") == true
          ? TRY(send_file_to_chat(file, base::string_or(input, "filename", file.name), context))
          : file_card(file);
  if (const auto message = base::get_string(input, "message")) answer["message"] = *message;
  return ToolResult::success(base::dump(answer));
}

}  // namespace velmar_desktop::tools::show_file
