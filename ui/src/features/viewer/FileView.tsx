import { EyeOff } from 'lucide-react';
import { EmptyState } from '@/components/States';
import { extension } from '@/lib/paths';
import { ImageView } from './ImageView';
import { languageOf, type ViewedFile, viewerKind } from './kinds';
import { type Bytes, decodeText, FileContent } from './parts';
import { PdfView } from './PdfView';
import { openSheet } from './sheetSource';
import { SheetView } from './SheetView';
import { CodeView, HtmlView, MarkdownView } from './TextViews';
import { WordView } from './WordView';

const asBytes = (bytes: Bytes) => bytes;
const readWord = async (bytes: Bytes) => (await import('./word')).convertWord(bytes);

/** The view that fits the file's kind. */
export function FileView({ file }: { file: ViewedFile }) {
  switch (viewerKind(file)) {
    case 'unsupported':
      return (
        <EmptyState
          icon={EyeOff}
          title={`Preview not available for .${extension(file.filePath)} files`}
        />
      );
    case 'pdf':
      return (
        <FileContent file={file} noun="PDF" convert={asBytes}>
          {(bytes) => <PdfView bytes={bytes} />}
        </FileContent>
      );
    case 'docx':
      return (
        <FileContent file={file} noun="document" convert={readWord}>
          {(content) => <WordView content={content} />}
        </FileContent>
      );
    case 'spreadsheet':
      return <SheetView open={() => openSheet(file)} />;
    case 'image':
      return (
        <FileContent file={file} noun="image" convert={asBytes}>
          {(bytes) => <ImageView file={file} bytes={bytes} />}
        </FileContent>
      );
    case 'html':
      return (
        <FileContent file={file} noun="HTML" convert={decodeText}>
          {(text) => <HtmlView text={text} />}
        </FileContent>
      );
    case 'markdown':
      return (
        <FileContent file={file} noun="file" convert={decodeText}>
          {(text) => <MarkdownView text={text} />}
        </FileContent>
      );
    case 'code':
      return (
        <FileContent file={file} noun="file" convert={decodeText}>
          {(text) => <CodeView text={text} language={languageOf(file.filePath)} />}
        </FileContent>
      );
  }
}
