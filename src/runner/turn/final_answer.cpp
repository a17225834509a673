/*
 * Settles a turn whose reply calls no tools. The checks run in a fixed order and the first that
 * applies decides: an empty answer is asked for again, a read-only run ends, file blocks in the
 * text become files, and an answer that reads like a document may be saved as a whole. Text added
 * to the conversation steers the model, while events and file cards are for the user. Flags on the
 * run keep the retry and the automatic save from repeating without end.
 */
#include "runner/turn/final_answer.h"

#include "base/text.h"
#include "runner/answer/file_card.h"
#include "runner/answer/files.h"
#include "runner/turn/reply.h"

namespace velmar_desktop::agent::runner {
namespace {

using types::AgentEvent;

// `accept_whole` sets the same flag when it retries a reply of zero tokens, so a retry there uses
// this one up as well. The flag is touched only after the first test, so a reply with text does
// not spend it.
bool retry_empty_reply(Run& run, const types::StreamResult& reply) {
  if (has_text(reply) || reply.stop_reason != "end_turn") return false;
  if (std::exchange(run.empty_reply_retry_used, true)) return false;
  run.log.debug("[agent] Empty LLM response detected, injecting retry hint");
  run.trace_turn("empty_response_retry");
  run.add_user_message(
      "Your previous response was empty. Please provide a substantive answer. If you need data "
      "from files, use the appropriate tool. If you cannot access the needed data, explain what "
      "went wrong.");
  return true;
}

void show_written_file(const Run& run, const WrittenFile& file) {
  const auto extension = base::to_ascii_lower(base::extension(file.path));
  // A file without an extension gets its card as markdown.
  show_file_card(run, {.shown_path = base::path_text(file.path),
                       .file = file.path,
                       .extension = extension.empty() ? "md" : extension,
                       .size_bytes = file.size_bytes});
}

// On failure the user reads the reason in the answer itself, and the false return tells
// `deliver_file_blocks` to keep the block's text.
bool deliver_block(Run& run, const ParsedFileBlock& block) {
  const auto file =
      create_file_from_block(block, run.request.workspace, run.tool_context.file_history,
                             run.tool_context.conversation_id);
  if (!file) {
    run.log.debug("[agent] Structured output: failed to create {}: {}", block.path, file.error());
    run.trace_turn("structured_output_error", {{"path", block.path}, {"error", file.error()}});
    run.emit(AgentEvent::TextDelta{
        fmt::format("\n\n[Could not create {}: {}]", block.path, file.error())});
    return false;
  }

  show_written_file(run, *file);
  const auto path = base::path_text(file->path);
  run.created_files.insert(path);
  run.log.debug("[agent] Structured output: created {} ({}, {}B)", path, block.format,
                block.content.size());
  run.trace_turn("structured_output_file",
                 {{"path", path}, {"format", block.format}, {"size_bytes", block.content.size()}});
  return true;
}

void deliver_file_blocks(Run& run, const ParsedOutput& answer) {
  run.log.debug("[agent] Structured output: {} file block(s) found", answer.files.size());
  // Starts with the plain text only. A block that was saved joins the files, and one that failed
  // goes back into the text, so that its content stays in the conversation.
  ParsedOutput delivered{answer.text};
  for (const auto& block : answer.files) {
    if (deliver_block(run, block)) {
      delivered.files.push_back(block);
    } else {
      delivered.text += "\n\n" + block.to_text();
    }
  }

  // `record_reply` has stored this answer before the turn gets here, so the last assistant text is
  // the one to replace.
  run.state->lock()->session_manager.replace_last_assistant_text(run.request.session_id,
                                                                 build_compact_context(delivered));
  // Empty when each block failed and the run had created no file before; there is nothing to
  // announce then.
  if (run.created_files.empty()) return;
  run.add_user_message(fmt::format(
      "[SYSTEM: File(s) auto-saved and presented to user: {}. Do NOT call file_write, show_file, "
      "or file_list for these files. Proceed directly to final summary or project memory update.]",
      base::join(run.created_files, ", ")));
}

bool try_auto_save_output(Run& run, std::string_view answer) {
  if (run.auto_saved_this_run || run.routing.output_format != "markdown") return false;
  if (!reads_like_a_document(answer)) return false;
  const auto name = generate_output_filename(run.request.message);
  const auto saved = save_new_answer(answer, name, run.request.workspace);
  if (!saved) run.log.debug("[agent] Opt 3: auto-save failed: {}", saved.error());
  // A save can fail, or succeed without yielding a path. Both count as not saved, and the caller
  // ends the run with the answer as it stands.
  if (!saved || !*saved) return false;

  const auto path = base::path_text(**saved);
  run.log.debug("[agent] Opt 3: auto-saved output to {} ({}B)", path, answer.size());
  run.trace_turn("auto_save_output", {{"filename", name}, {"size_bytes", answer.size()}});
  run.add_user_message(
      fmt::format("[System: Your response was auto-saved to '{}'. Call show_file with this path to "
                  "present it to the user. Do not repeat the content.]",
                  path));
  // The next turn only has to show the file, so `candidate_tier` may pick a cheaper tier for it.
  // The second flag keeps the answer of that turn from being saved too, which would ask for yet
  // another turn.
  run.force_light_next_turn = run.auto_saved_this_run = true;
  run.log.debug("[agent] Opt 3: auto-saved to {}, continuing for show_file turn", path);
  return true;
}

}  // namespace

Next handle_final_answer(Run& run, const types::StreamResult& reply) {
  if (retry_empty_reply(run, reply)) return Next::Turn;
  run.log.debug("[agent] No tool_uses, ending after {} turns", run.turn);
  // Stands after the retry, which read-only runs get too, and before the parsing, so that such a
  // run writes no files here.
  if (run.request.read_only) return Next::End;

  const auto answer = base::join(reply.text_blocks, "\n\n");
  if (const auto parsed = parse_structured_output(answer); !parsed.files.empty()) {
    deliver_file_blocks(run, parsed);
    return Next::End;
  }
  // No plan can still be waiting here: the first `todo_update` answer with steps to do hands the
  // plan to the runner in that very turn, and the run ends there.
  return try_auto_save_output(run, answer) ? Next::Turn : Next::End;
}

}  // namespace velmar_desktop::agent::runner
