import { sendMessage } from '@/stores/chat';
import type { Cards } from './cards';
import { FileCard } from './FileCard';
import { HtmlPreview } from './HtmlPreview';
import { PlanCard } from './PlanCard';

export function CardList({ sessionId, cards }: { sessionId: string; cards: Cards }) {
  return (
    <>
      {cards.files.map((file, index) => (
        <FileCard key={index} file={file} />
      ))}
      {cards.previews.map((preview, index) => (
        <HtmlPreview
          key={index}
          preview={preview}
          onSubmit={(text) => sendMessage(sessionId, text)}
        />
      ))}
      {cards.plan && <PlanCard plan={cards.plan} />}
    </>
  );
}
