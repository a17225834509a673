#include "runner/run_request.h"

#include "base/record.h"

namespace velmar_desktop::commands {

Result<FileAttachment> FileAttachment::decode(const OrderedJson& value) {
  const auto record = TRY(base::Record::open(
      value, "FileAttachment", {"id", "filename", "mime_type", "size_bytes", "local_path"}));
  FileAttachment attachment;
  TRY(record.read("id", attachment.id));
  TRY(record.read("filename", attachment.filename));
  TRY(record.read("mime_type", attachment.mime_type));
  TRY(record.read("size_bytes", attachment.size_bytes));
  TRY(record.read("local_path", attachment.local_path));
  return attachment;
}

Result<HistoryMessage> HistoryMessage::decode(const OrderedJson& value) {
  const auto record = TRY(base::Record::open(value, "HistoryMessage", {"role", "content"}));
  HistoryMessage message;
  TRY(record.read("role", message.role));
  TRY(record.read("content", message.content));
  return message;
}

}  // namespace velmar_desktop::commands
