import { Check, Copy } from 'lucide-react';
import { IconButton } from '@/components/Button';
import { useCopy } from '@/components/hooks';

const COPIED_MS = 1500;

export function CopyButton({ text }: { text: string }) {
  const [copied, copy] = useCopy(COPIED_MS);
  return (
    <IconButton
      icon={copied ? Check : Copy}
      label="Copy message"
      size="sm"
      className="reveal"
      onClick={() => copy(text)}
    />
  );
}
