/*
 * Turns a script's JSON into replies, and a reply into the text of a response body. Decoding fills
 * the structs field by field and stops at the first error. `body_of` then either hands back the
 * fixed body or writes a message as server-sent events: its start, its content blocks, the stop
 * reason with the usage, and its end. One `StreamWriter` gathers the text and numbers the blocks,
 * so blocks must be written one after another, each started, filled and stopped before the next.
 */
#include "support/scripted_model/reply.h"

#include "base/record.h"
#include "base/text.h"

namespace support {
namespace {

constexpr std::size_t DELTA_CHARS = 24;

class StreamWriter {
 public:
  void event(std::string_view type, Json data) {
    data["type"] = type;
    text += fmt::format("event: {}\ndata: {}\n\n", type, base::dump(data));
  }
  void start_block(Json block) {
    event("content_block_start", {{"index", index_}, {"content_block", std::move(block)}});
  }
  void deltas(const char* type, const char* key, std::string_view rest) {
    while (!rest.empty()) {
      // 50 plain letters go out as pieces of 24, 24 and 2. The prefix removed is the piece's own
      // size in bytes, so nothing is lost or sent twice, and an empty text sends no delta.
      const auto piece = base::cut_chars(rest, DELTA_CHARS);
      event("content_block_delta", {{"index", index_}, {"delta", {{"type", type}, {key, piece}}}});
      rest.remove_prefix(piece.size());
    }
  }
  // The index moves on only after it is written, so a block's start, deltas and stop share one
  // number.
  void stop_block() { event("content_block_stop", {{"index", index_++}}); }

  std::string text;

 private:
  int index_ = 0;
};

void write_content(StreamWriter& out, const Reply& reply, std::size_t number) {
  if (!reply.thinking.empty()) {
    out.start_block({{"type", "thinking"}, {"thinking", ""}, {"signature", ""}});
    out.deltas("thinking_delta", "thinking", reply.thinking);
    out.deltas("signature_delta", "signature", "signed");
    out.stop_block();
  }
  if (!reply.text.empty()) {
    out.start_block({{"type", "text"}, {"text", ""}});
    out.deltas("text_delta", "text", reply.text);
    out.stop_block();
  }
  for (int position = 0; const auto& call : reply.tools) {
    // `position` advances only for calls without an id: with `number` 3, calls with the ids "",
    // "x" and "" get call_3_0, x and call_3_1.
    const auto id = call.id.empty() ? fmt::format("call_{}_{}", number, position++) : call.id;
    out.start_block(
        {{"type", "tool_use"}, {"id", id}, {"name", call.name}, {"input", Json::object()}});
    // The block starts with an empty input; the real one follows as pieces of JSON text, which
    // parse only once joined.
    out.deltas("input_json_delta", "partial_json", base::dump(call.input));
    out.stop_block();
  }
}

}  // namespace

std::string body_of(const Reply& reply, std::size_t number) {
  // Tested for presence, not content: an empty body also replaces the stream.
  if (reply.body) return *reply.body;
  StreamWriter out;
  const Json message = {{"id", fmt::format("msg_{}", number)},
                        {"type", "message"},
                        {"role", "assistant"},
                        {"model", "scripted"},
                        {"content", Json::array()},
                        {"usage", {{"input_tokens", reply.input_tokens}, {"output_tokens", 0}}}};
  out.event("message_start", {{"message", message}});
  write_content(out, reply, number);
  const auto reason = reply.stop_reason.value_or(reply.tools.empty() ? "end_turn" : "tool_use");
  out.event("message_delta", {{"delta", {{"stop_reason", reason}}},
                              {"usage", {{"output_tokens", reply.output_tokens}}}});
  out.event("message_stop", Json::object());
  // Comes after the message has ended, and also for a deduction of 0, since only an unset value
  // leaves it out.
  if (reply.credits) out.event("velmar_credits", {{"credits_deducted", *reply.credits}});
  return out.text;
}

Result<ToolCall> ToolCall::decode(const OrderedJson& value) {
  const auto record = TRY(base::Record::open(value, "ToolCall", {"name", "input", "id"}));
  ToolCall call;
  TRY(record.read("name", call.name));
  TRY(record.read_if_present("input", call.input));
  TRY(record.read_if_present("id", call.id));
  return call;
}

Result<Reply> Reply::decode(const OrderedJson& value) {
  const auto record = TRY(
      base::Record::open(value, "Reply",
                         {"when", "repeat", "thinking", "text", "tools", "stop_reason",
                          "input_tokens", "output_tokens", "credits", "status", "headers", "body",
                          "delay_ms", "pace_ms", "cut_after", "stall_after", "split_at"}));
  Reply reply;
  TRY(record.read_if_present("when", reply.when));
  TRY(record.read_if_present("repeat", reply.repeat));
  TRY(record.read_if_present("thinking", reply.thinking));
  TRY(record.read_if_present("text", reply.text));
  TRY(record.read_if_present("tools", reply.tools));
  TRY(record.read_if_present("stop_reason", reply.stop_reason));
  TRY(record.read_if_present("input_tokens", reply.input_tokens));
  TRY(record.read_if_present("output_tokens", reply.output_tokens));
  TRY(record.read_if_present("credits", reply.credits));
  TRY(record.read_if_present("status", reply.status));
  TRY(record.read_if_present("headers", reply.headers));
  TRY(record.read_if_present("delay_ms", reply.delay_ms));
  TRY(record.read_if_present("pace_ms", reply.pace_ms));
  TRY(record.read_if_present("cut_after", reply.cut_after));
  TRY(record.read_if_present("stall_after", reply.stall_after));
  TRY(record.read_if_present("split_at", reply.split_at));
  // A string is sent as it stands, without quotes, so a script can also give a body that is not
  // JSON; any other value is sent as its JSON text.
  if (const auto* body = record.find("body")) {
    reply.body = body->is_string() ? body->get<std::string>() : base::dump(*body);
  }
  return reply;
}

}  // namespace support
