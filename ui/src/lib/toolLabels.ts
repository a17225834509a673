/** What the agent does, in plain words. */

const LABELS: [running: string, done: string, ...tools: string[]][] = [
  ['Reading file', 'Read file', 'file_read', 'read', 'read_file', 'drive_read'],
  ['Updating file', 'Updated file', 'file_write', 'write', 'edit', 'apply_patch', 'write_file'],
  ['Looking through files', 'Looked through files', 'file_list', 'list_files', 'drive_list'],
  ['Searching file contents', 'Searched file contents', 'file_grep'],
  ['Searching inside documents', 'Searched inside documents', 'file_search'],
  ['Performing action', 'Performed action', 'shell_exec', 'exec', 'process', 'execute_command'],
  ['Analyzing data', 'Analyzed data', 'python_exec', 'run_code', 'run_python'],
  ['Checking online', 'Checked online', 'http_request', 'web_fetch', 'fetch_url'],
  ['Attaching file', 'Attached file', 'attach'],
  ['Browsing the web', 'Browsed the web', 'browser', 'web_browse'],
  ['Preparing visual', 'Prepared visual', 'canvas'],
  ['Searching the web', 'Searched the web', 'web_search'],
  ['Checking notes', 'Checked notes', 'memory_search', 'memory_get', 'search_memory'],
  ['Saving notes', 'Saved notes', 'memory_save', 'store_memory'],
  [
    'Working on subtask',
    'Completed subtask',
    'sessions_spawn',
    'sessions_send',
    'spawn_subagent',
    'delegate_task',
  ],
  ['Checking subtasks', 'Checked subtasks', 'sessions_list', 'sessions_history'],
  ['Checking subtask', 'Checked subtask', 'check_subagent'],
  ['Sending message', 'Sent message', 'message'],
  ['Accessing device', 'Accessed device', 'nodes'],
  ['Managing schedule', 'Updated schedule', 'cron'],
  ['Connecting to service', 'Connected to service', 'connector_exec', 'connector_query'],
  ['Checking email', 'Checked email', 'read_email', 'gmail_list'],
  ['Sending email', 'Sent email', 'send_email', 'gmail_send'],
  ['Searching emails', 'Searched emails', 'search_email'],
  ['Checking calendar', 'Checked calendar', 'read_calendar', 'calendar_list'],
  ['Creating event', 'Created event', 'create_event', 'calendar_create'],
  ['Searching files', 'Searched files', 'search_files'],
  ['Creating folder', 'Created folder', 'create_folder'],
  ['Removing file', 'Removed file', 'delete_file'],
  ['Creating document', 'Created document', 'create_document', 'doc_create'],
  ['Reading document', 'Read document', 'read_document'],
  ['Preparing file', 'Prepared file', 'send_file_to_chat', 'show_file'],
  ['Rendering preview', 'Rendered preview', 'render_html'],
  ['Setting up tools', 'Set up tools', 'install_package'],
  ['Editing document', 'Edited document', 'doc_edit'],
  ['Creating spreadsheet', 'Created spreadsheet', 'sheet_create'],
  ['Editing spreadsheet', 'Edited spreadsheet', 'sheet_edit'],
  ['Reading email', 'Read email', 'gmail_read'],
  ['Replying to email', 'Replied to email', 'gmail_reply'],
];

const BY_TOOL = new Map(
  LABELS.flatMap(([running, done, ...tools]) =>
    tools.map((tool) => [tool, { running, done }] as const),
  ),
);

export function doneToolLabel(name: string): string {
  return BY_TOOL.get(name)?.done ?? name.replaceAll('_', ' ');
}

export function runningToolLabel(name: string): string {
  return (
    BY_TOOL.get(name)?.running ?? doneToolLabel(name).replace(/^./u, (first) => first.toUpperCase())
  );
}

/** A call that failed says so: "Editing document failed". */
export function failedToolLabel(name: string): string {
  return name ? `${runningToolLabel(name)} failed` : '';
}
