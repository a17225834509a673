import { ThumbsDown, ThumbsUp } from 'lucide-react';
import { useState } from 'react';
import { Button, IconButton } from '@/components/Button';
import { Dialog } from '@/components/Dialog';
import { TextArea } from '@/components/Field';
import { type Message, type MessageFeedback, setMessageLiked, submitMessageFeedback } from '@/data';
import { isShortcut } from '@/lib/keys';
import { asFields, asText } from '@/lib/values';
import { messagesOf, patchMessage } from '@/stores/chat';

function showLiked(message: Message, liked: Message['liked']): void {
  patchMessage(message.sessionId, message.id, { liked });
}

function toggleLike(message: Message): void {
  const liked = message.liked ? null : true;
  showLiked(message, liked);
  setMessageLiked(message.id, liked).catch((error: unknown) => {
    console.error('[Feedback]', error);
    showLiked(message, message.liked);
  });
}

function feedbackOn(message: Message, feedbackText: string): MessageFeedback {
  const messages = messagesOf(message.sessionId);
  const position = messages.findIndex(({ id }) => id === message.id);
  const question = messages.findLast(({ role }, index) => role === 'user' && index < position);
  const tools = (message.toolCalls ?? []).filter(({ status }) => status === 'completed');
  const { usageMeta, routingMeta } = message.metadata ?? {};
  return {
    conversationId: message.sessionId,
    assistantMessageId: message.id,
    userMessageId: question?.id,
    userContent: question?.content,
    feedbackText,
    assistantContent: message.content || undefined,
    model: asText(asFields(usageMeta).model) || message.model || undefined,
    toolsUsed: tools.length > 0 ? tools.map(({ name }) => name) : undefined,
    metadata: usageMeta || routingMeta ? { usageMeta, routingMeta } : undefined,
  };
}

function FeedbackDialog({ message, onClose }: { message: Message; onClose: () => void }) {
  const [text, setText] = useState('');
  const [isSending, setSending] = useState(false);
  const canSubmit = text.trim() !== '' && !isSending;

  async function submit(): Promise<void> {
    setSending(true);
    try {
      await submitMessageFeedback(feedbackOn(message, text.trim()));
      showLiked(message, false);
      onClose();
    } catch (error) {
      console.error('[Feedback]', error);
      setSending(false);
    }
  }

  return (
    <Dialog
      title="What went wrong?"
      onClose={onClose}
      actions={
        <>
          <Button onClick={onClose}>Cancel</Button>
          <Button variant="primary" disabled={!canSubmit} onClick={submit}>
            {isSending ? 'Submitting...' : 'Submit'}
          </Button>
        </>
      }
    >
      <TextArea
        autoFocus
        rows={4}
        aria-label="Feedback"
        placeholder="Describe the issue..."
        value={text}
        onChange={(event) => setText(event.target.value)}
        onKeyDown={(event) => isShortcut(event, 'Enter') && canSubmit && submit()}
      />
    </Dialog>
  );
}

export function FeedbackButtons({ message }: { message: Message }) {
  const [isAsking, setAsking] = useState(false);
  return (
    <>
      <IconButton
        icon={ThumbsUp}
        label="Good response"
        size="sm"
        className="reveal"
        aria-pressed={message.liked === true}
        onClick={() => toggleLike(message)}
      />
      <IconButton
        icon={ThumbsDown}
        label="Bad response"
        size="sm"
        className="reveal"
        aria-pressed={message.liked === false}
        onClick={() => setAsking(true)}
      />
      {isAsking && <FeedbackDialog message={message} onClose={() => setAsking(false)} />}
    </>
  );
}
