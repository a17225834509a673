/*
 * Checks how a model's streamed reply becomes a StreamResult and window events, first on the
 * parser alone and then over HTTP against a scripted server. The parser tests feed it bodies split
 * at each position, blocks that overlap, and error events. The Chat fixture sends requests through
 * stream() and reads the outcome in three places: the result, the requests the server saw and the
 * events the app recorded. Its test clock notes the waits between retries and can be moved forward
 * to end a silent stream. Replies are scripted before the call that uses them and are taken in
 * order.
 */
#include "agent/llm.h"

#include "agent/messages.h"
#include "agent/stream_parser.h"
#include "support/matchers.h"
#include "support/recording_app.h"
#include "support/scripted_model/scripted_model.h"
#include "support/test_clock.h"

namespace velmar_desktop::agent::llm {
namespace {

using namespace std::chrono_literals;
using namespace support;
using testing::ElementsAre;

// One reply with thinking, text, a tool call and credits. The multi-byte characters matter: a
// split of the stream can fall inside one of them.
const Reply FULL_REPLY = {.thinking = "Hmm…",
                          .text = "Größe: 5 €",
                          .tools = {{"calc", {{"expression", "6*7"}}, "t1"}},
                          .credits = 3};

// The signature is not set in the reply above; it comes with the body that the scripted model
// builds.
void expect_full_reply(const types::StreamResult& result) {
  EXPECT_THAT(result.text_blocks, ElementsAre("Größe: 5 €"));
  EXPECT_THAT(result.thinking_blocks,
              ElementsAre(json(R"({"type":"thinking","thinking":"Hmm…","signature":"signed"})")));
  ASSERT_EQ(result.tool_uses.size(), 1);
  EXPECT_EQ(result.tool_uses[0].input, json(R"({"expression":"6*7"})"));
  EXPECT_EQ(result.stop_reason, "tool_use");
  EXPECT_EQ(result.credits_deducted, 3.0);
  EXPECT_FALSE(result.partial);
}

/// The bytes of `reply` up to where its first block would be closed.
std::size_t until_block_stop(const Reply& reply) {
  return body_of(reply).find("event: content_block_stop");
}

// The first two arguments of stream() come from the scripted server, and the stop token lets a
// test cancel a call from another thread.
class Chat : public testing::Test {
 protected:
  Result<types::StreamResult> call(const ChatRequest& request = {.session_id = "s"}) {
    return stream({model.url(), "token"}, request, app, stop.get_token());
  }

  /// Does `action` as soon as text has reached the window.
  std::jthread after_first_text(std::function<void()> action) {
    // The action is copied because the thread outlives this call. The caller has to keep the
    // returned thread: dropping it would join at once and wait for text that no request has asked
    // for yet.
    return std::jthread([this, action] {
      eventually([&] { return !app.agent_events("text_delta").empty(); });
      action();
    });
  }

  TestClock clock;
  ScriptedModel model;
  RecordingApp app;
  std::stop_source stop;
};

TEST(StreamParser, GivesTheSameReplyWhereverTheStreamIsSplit) {
  const auto body = body_of(FULL_REPLY);
  // Both ends are included, so the parser also gets an empty first piece and an empty second one.
  for (std::size_t split = 0; split <= body.size(); ++split) {
    StreamParser parser([](auto) {});
    ASSERT_TRUE(parser.feed(body.substr(0, split)) && parser.feed(body.substr(split)));
    // finish() is called on an rvalue because it ends the parser's use; each split therefore gets
    // a parser of its own.
    expect_full_reply(std::move(parser).finish(false));
  }
}

/// Streams of blocks that are open at once, as a local model's server sends them.
struct OpenBlocks {
  OpenBlocks& event(Json data) {
    // The event line repeats the type given in the data, so the two cannot disagree. Each helper
    // returns the object, which lets a stream be written as one chain.
    body +=
        fmt::format("event: {}\ndata: {}\n\n", data["type"].get<std::string>(), base::dump(data));
    return *this;
  }
  OpenBlocks& start(int index, Json block) {
    return event({{"type", "content_block_start"}, {"index", index}, {"content_block", block}});
  }
  // The id is the index with a "t" before it, which lets the test work out from an id which input
  // belongs to the call.
  OpenBlocks& tool(int index) {
    return start(index,
                 {{"type", "tool_use"}, {"id", fmt::format("t{}", index)}, {"name", "calc"}});
  }
  OpenBlocks& delta(int index, const char* type, const char* key, std::string_view text) {
    return event({{"type", "content_block_delta"},
                  {"index", index},
                  {"delta", {{"type", type}, {key, text}}}});
  }
  OpenBlocks& input(int index, std::string_view json) {
    return delta(index, "input_json_delta", "partial_json", json);
  }
  OpenBlocks& stop(int index) { return event({{"type", "content_block_stop"}, {"index", index}}); }

  std::string body;
};

TEST(StreamParser, KeepsEveryBlockThatIsOpenAtOnceInTheOrderOfItsIndex) {
  // For a count of 2 this gives: start 0, input {"n":0}, start 1, input {"n":1}, stop 0, stop 1. A
  // parser that kept a single open block would lose the first call.
  const auto all_opened_first = [](int count) {
    OpenBlocks stream;
    for (int i = 0; i < count; ++i) stream.tool(i).input(i, fmt::format(R"({{"n":{}}})", i));
    for (int i = 0; i < count; ++i) stream.stop(i);
    return stream.body;
  };
  // Texts that stay open while tools stream, thinking between them, inputs in pieces that
  // take turns, and blocks that stop from the last to the first.
  const auto interleaved = OpenBlocks()
                               .start(0, {{"type", "text"}})
                               .delta(0, "text_delta", "text", "Let me ")
                               .start(1, {{"type", "thinking"}})
                               .tool(2)
                               .input(2, R"({"n")")
                               .delta(1, "thinking_delta", "thinking", "Hm.")
                               .tool(3)
                               .input(3, R"({"n":3})")
                               .delta(0, "text_delta", "text", "count.")
                               .start(4, {{"type", "text"}})
                               .delta(4, "text_delta", "text", "Done.")
                               .input(2, ":2}")
                               .delta(1, "signature_delta", "signature", "signed")
                               .stop(4)
                               .stop(3)
                               .stop(2)
                               .stop(1)
                               .stop(0)
                               .body;
  // The body to feed and what must come out of it: the indices of the tool calls, the texts and
  // the thinking blocks, each in the order of the blocks' indices.
  struct Case {
    const char* name;
    std::string body;
    std::vector<int> tools;
    std::vector<std::string> texts;
    std::vector<Json> thinking;
  };
  const Case cases[] = {{"two calls", all_opened_first(2), {0, 1}, {}, {}},
                        {"six calls", all_opened_first(6), {0, 1, 2, 3, 4, 5}, {}, {}},
                        {"text, thinking and calls",
                         interleaved,
                         {2, 3},
                         {"Let me count.", "Done."},
                         {json(R"({"type":"thinking","thinking":"Hm.","signature":"signed"})")}}};
  for (const auto& [name, body, tools, texts, thinking] : cases) {
    SCOPED_TRACE(name);
    std::vector<std::string> announced;
    StreamParser parser([&](auto event) {
      if (const auto* call = std::get_if<types::AgentEvent::ToolUseStart>(&event)) {
        announced.push_back(call->id);
      }
    });
    ASSERT_THAT(parser.feed(body), Succeeds());
    const auto result = std::move(parser).finish(false);

    std::vector<std::string> ids;
    for (const auto& call : result.tool_uses) {
      ids.push_back(call.id);
      // The call "t2" must hold {"n":2}. Pieces of input added to the wrong open block would show
      // here, even if the number of calls were right.
      EXPECT_EQ(call.input, Json({{"n", std::stoi(call.id.substr(1))}})) << call.id;
    }
    std::vector<std::string> wanted;
    for (const int index : tools) wanted.push_back(fmt::format("t{}", index));
    EXPECT_EQ(ids, wanted);
    // The order of the announcements is left open, since blocks may stop in another order than
    // they started: in the mixed stream, 3 stops before 2. The order in the result is fixed.
    EXPECT_THAT(announced, testing::UnorderedElementsAreArray(wanted));
    EXPECT_EQ(result.text_blocks, texts);
    EXPECT_EQ(result.thinking_blocks, thinking);
    EXPECT_FALSE(result.partial);
  }
}

TEST(StreamParser, FailsOnErrorEventsUnlessTextCanBeKept) {
  // This line ends in CRLF and the error event has no space after "event:"; the parser has to take
  // both forms.
  const std::string text =
      R"(data: {"type":"content_block_delta","delta":{"type":"text_delta","text":"a"}})"
      "\r\n";
  const std::string timeout =
      "event:error\n"
      R"(data: {"error":{"type":"stream_timeout","partial":true}})"
      "\n";
  // A new parser for each body, so that text kept from one case cannot rescue the next.
  const auto feed = [](const std::string& body) { return StreamParser([](auto) {}).feed(body); };

  // Neither the [DONE] marker nor the unreadable line after it ends the parsing, so the text is
  // still taken in. With text in hand, a timeout marked as partial is no failure.
  EXPECT_THAT(feed("data: [DONE]\ndata: junk\n" + text + timeout), Succeeds());
  // The same timeout without text leaves nothing to keep. The event has no message, so a stock one
  // fills its place.
  EXPECT_THAT(feed(timeout), FailsWith("stream_error:stream_timeout: Unknown stream error"));
  // Text does not help when the error's own data cannot be read.
  EXPECT_THAT(feed(text + "event: error\ndata: junk\n"), FailsWith("proxy sent error event"));
}

TEST_F(Chat, SendsTheRequestAndStreamsTheReplyToTheWindow) {
  auto reply = FULL_REPLY;
  reply.headers = {{"x-resolved-tier", "heavy"}, {"x-task-complex", "true"}};
  model.reply(reply);
  const Messages messages = {user_message("hi")};
  // The level "low" becomes a budget of 2048 thinking tokens. The empty list of tool names is sent
  // as [] rather than left out. The session id, conversation id and purpose do not appear in the
  // body.
  const auto result = call({.session_id = "s",
                            .messages = messages,
                            .system_static = "rules",
                            .conversation_id = "c",
                            .thinking_level = "low",
                            .purpose = "subagent",
                            .tool_names = std::vector<std::string>()});

  expect_full_reply(result.value());
  EXPECT_EQ(result->resolved_tier, "heavy");
  EXPECT_TRUE(result->task_complex);
  auto request = model.requests().at(0);
  EXPECT_EQ(request.body,
            R"({"max_tokens":16000,"messages":[{"content":"hi","role":"user"}],"mode":"auto",)"
            R"("stream":true,"system_static":"rules",)"
            R"("thinking":{"budget_tokens":2048,"type":"enabled"},"tool_names":[]})");
  EXPECT_EQ(request.headers["authorization"], "Bearer token");
  EXPECT_EQ(request.headers["x-no-cache"], "true");
  EXPECT_THAT(
      app.payloads("agent-event"),
      ElementsAre(R"({"type":"thinking_delta","session_id":"s","text":"Hmm…"})",
                  R"({"type":"text_delta","session_id":"s","text":"Größe: 5 €"})",
                  R"({"type":"tool_use_start","session_id":"s","id":"t1","name":"calc",)"
                  R"("input":{"expression":"6*7"}})",
                  R"({"type":"usage","session_id":"s","input_tokens":10,"output_tokens":5,)"
                  R"("model":"scripted","cache_read_tokens":0,"cache_creation_tokens":0})"));
}

TEST_F(Chat, StreamsTheSameReplyWhereverTheBodyIsSplit) {
  // The n-th request gets the n-th body, whose ids are a little longer as n grows.
  std::size_t calls = 0;
  // The body is built anew for each round because its length depends on the request's number. Both
  // ends are left out here, so both parts hold at least one byte.
  for (std::size_t split = 1; split < body_of(FULL_REPLY, split).size(); ++split, ++calls) {
    auto reply = FULL_REPLY;
    reply.split_at = split;
    model.reply(reply);
    const auto result = call();
    ASSERT_THAT(result, Succeeds()) << split;
    expect_full_reply(*result);
    // Stops at the first split that fails; otherwise one fault would be reported again for each
    // position that follows.
    if (HasFailure()) FAIL() << "split at " << split;
  }
  // One text event per call, even where the split falls inside the text: a piece of an event is
  // held back until the rest has come.
  EXPECT_EQ(app.agent_events("text_delta").size(), calls);
  for (const auto& event : app.agent_events("text_delta")) EXPECT_EQ(event["text"], "Größe: 5 €");
  EXPECT_EQ(app.agent_events("thinking_delta").size(), calls);
  EXPECT_EQ(app.agent_events("tool_use_start").size(), calls);
}

TEST_F(Chat, RetriesWithTheDelayOfEachFailure) {
  // The server asks for 45 seconds, but the wait is capped at 30000 ms, as the reason and the
  // first recorded sleep show.
  model.reply({.status = 429, .headers = {{"retry-after", "45"}}});
  // Cut after 10 bytes, before any text, so there is nothing to keep and the call is tried again,
  // after 15000 ms.
  model.reply({.cut_after = 10});
  model.reply({.text = "at last"});
  const auto result = call().value();
  EXPECT_EQ(result.retries, 2);
  EXPECT_THAT(result.retry_reasons,
              ElementsAre("rate_limit_429: retry_after=30000ms",
                          testing::StartsWith("stream_error: Stream read error: ")));

  // The 503 repeats without end, so the call gives up after three attempts with waits of 2000 and
  // 6000 ms between them. The clock's list holds the sleeps of both calls.
  model.reply({.repeat = true, .status = 503, .body = "busy"});
  EXPECT_THAT(call(), FailsWith("API error (503 Service Unavailable): busy"));
  EXPECT_THAT(clock.sleeps(), ElementsAre(30000, 15000, 2000, 6000));
}

TEST_F(Chat, DoesNotRetryARefusalOrSendABrokenHeader) {
  model.reply({.status = 402});
  model.reply({.status = 401, .body = "no"});
  EXPECT_THAT(call(), FailsWith(INSUFFICIENT_CREDITS));
  EXPECT_THAT(call(), FailsWith("API error (401 Unauthorized): no"));
  // A line break in a header value could start a header of its own. The request fails before it is
  // sent, which is why the server has seen just the two before it.
  EXPECT_THAT(call({.tier = "light\r\nx-evil: 1"}),
              FailsWith("HTTP request failed (timeout=false)"));
  EXPECT_EQ(model.requests().size(), 2);
}

TEST_F(Chat, KeepsTheTextOfAReplyThatBreaksOff) {
  const Reply whole{.text = "seen"};
  const auto open_size = until_block_stop(whole);
  // Three ways to break off at the same point, after the text but before its block is closed:
  // silence, a cut connection and a body that ends in good order. All must give the text, marked
  // as partial.
  model.reply({.text = "seen", .stall_after = open_size});
  model.reply({.text = "seen", .cut_after = open_size});
  model.reply({.body = body_of(whole).substr(0, open_size)});

  // Set by the test and read by the thread that moves the clock. It is declared before that thread
  // so that it outlives it.
  std::atomic<bool> ended = false;
  auto waiter = after_first_text([&] {
    // The clock stops short of the bound of a whole call, so that a reader that looks late still
    // finds the silence that ends the stalled reply, and not that bound.
    auto advanced = 0s;
    eventually([&] {
      if (ended) return true;
      if (advanced + 10s < REQUEST_LIMIT) {
        clock.advance(10s);
        advanced += 10s;
      }
      return false;
    });
    // Reached when the first loop gives up before the call has ended. The comma expression moves
    // the clock and yields false, so the time now runs past the whole call's bound and the call
    // cannot hang.
    eventually([&] { return ended || (clock.advance(10s), false); });
  });
  for (int i = 0; i < 3; ++i) {
    const auto result = call();
    ended = true;
    // Assigning an empty thread joins the old one, so the flag has to be set first. After that
    // nothing moves the clock during the other two calls.
    waiter = {};
    ASSERT_THAT(result, Succeeds());
    EXPECT_THAT(result->text_blocks, ElementsAre("seen"));
    EXPECT_TRUE(result->partial);
  }
}

// A stop differs from a reply that breaks off: the text already seen is not returned as a partial
// result. The second call finds the stop already requested and sends nothing, so the server counts
// one request.
TEST_F(Chat, StopEndsAStalledStream) {
  model.reply({.text = "seen", .stall_after = until_block_stop({.text = "seen"})});
  const auto stopper = after_first_text([&] { stop.request_stop(); });
  EXPECT_THAT(call(), FailsWith(CANCELLED));
  EXPECT_THAT(call(), FailsWith(CANCELLED));
  EXPECT_EQ(model.requests().size(), 1);
  EXPECT_THAT(app.agent_events("usage"), testing::IsEmpty());
}

TEST_F(Chat, SummarizeWordsEachFailure) {
  const std::pair<Reply, const char*> cases[] = {
      {{.status = 500, .body = "down"}, "Summarize API error (500 Internal Server Error): down"},
      {{.body = "junk"}, "Summarize parse error: "},
      {Reply::json({{"summary", 1}}), "Summarize response missing summary field"}};
  // Each reply is queued just before the call that takes it. In turn they bring an HTTP error, a
  // body that is not JSON, and a summary that is a number instead of a string.
  for (const auto& [reply, error] : cases) {
    model.on("/api/summarize", reply);
    EXPECT_THAT(summarize({model.url(), "t"}, {}, std::nullopt, {}), FailsWith(error));
  }
  model.always("/api/summarize", {{"summary", "short"}});
  EXPECT_THAT(summarize({model.url(), "t"}, {}, "c", {}), Yields("short"));
  // The body holds the conversation id since this call gave one, and an empty message list is
  // still sent as [].
  EXPECT_EQ(model.requests("/api/summarize").back().body,
            R"({"conversation_id":"c","messages":[]})");
}

}  // namespace
}  // namespace velmar_desktop::agent::llm
