/** Which tasks are on screen, and what stands beside them. */

import { getState, setState } from './state';

export const MAX_PANES = 3;

export function appendPane(sessionId: string): void {
  const { paneSessionIds, paneKeys } = getState();
  setState({
    paneSessionIds: [...paneSessionIds, sessionId],
    paneKeys: [...paneKeys, crypto.randomUUID()],
    focusedPaneIndex: paneSessionIds.length,
  });
}

/** Shows the task in the focused pane; null shows the home screen. */
export function setActiveSessionId(id: string | null): void {
  if (id === null) return setState({ activeSessionId: null });
  if (getState().paneSessionIds.length === 0) appendPane(id);
  const { paneSessionIds, focusedPaneIndex } = getState();
  setState({ activeSessionId: id, paneSessionIds: paneSessionIds.with(focusedPaneIndex, id) });
}

export function removePane(index: number): void {
  const { paneSessionIds, paneKeys, focusedPaneIndex } = getState();
  if (paneSessionIds.length <= 1) return;
  setState({
    paneSessionIds: paneSessionIds.toSpliced(index, 1),
    paneKeys: paneKeys.toSpliced(index, 1),
  });
  setFocusedPane(Math.min(focusedPaneIndex, getState().paneSessionIds.length - 1));
}

export function setFocusedPane(index: number): void {
  const activeSessionId = getState().paneSessionIds[index];
  if (activeSessionId) setState({ focusedPaneIndex: index, activeSessionId });
}

export function openFileViewer(filePath: string, mimeType: string): void {
  setState({ fileViewerPane: { filePath, mimeType }, browserPane: null });
}

export function closeFileViewer(): void {
  setState({ fileViewerPane: null, viewerQuote: null });
}

/** Makes the open viewer read its file again. */
export function bumpFileViewerVersion(): void {
  setState({ fileViewerVersion: getState().fileViewerVersion + 1 });
}

export function openBrowser(url: string): void {
  setState({ browserPane: { url }, fileViewerPane: null, viewerQuote: null });
}

export function closeBrowser(): void {
  setState({ browserPane: null });
}

export function setViewerQuote(text: string, filePath: string): void {
  setState({ viewerQuote: { text, filePath } });
}

export function clearViewerQuote(): void {
  setState({ viewerQuote: null });
}
