/** The chat store: the user's tasks, their messages and their live runs. */

export { listenToAgent } from './events';
export { loadMessages, loadMissingMessages, loadOlderMessages } from './paging';
export {
  bumpFileViewerVersion,
  clearViewerQuote,
  closeBrowser,
  closeFileViewer,
  MAX_PANES,
  openBrowser,
  openFileViewer,
  removePane,
  setActiveSessionId,
  setFocusedPane,
  setViewerQuote,
} from './panes';
export { adoptMessages, adoptSession, runRemoteMessage } from './remote';
export {
  dismissQueuedMessage,
  dispatchNextQueued,
  interjectMessage,
  type PendingAttachment,
  queueMessage,
  runQueuedMessage,
  sendMessage,
  stopAgent,
} from './runs';
export * from './sessions';
export {
  type ImageBlock,
  isAnyStreaming,
  isLive,
  isQueued,
  messagesOf,
  patchMessage,
  type StreamState,
  type SubagentRun,
  useChatStore,
} from './state';
