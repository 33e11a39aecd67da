// The Guide's texts: four quick-start cards and the manual's topics, in display order.

export interface GuideTopic {
  id: string;
  title: string;
  where: string;
  what: string;
  steps?: string[];
  tip?: string;
}

export const guideQuickStart = [
  {
    title: '1 · Connect your model key',
    body: 'Settings → Your API keys → paste your Nebius key → Save. Without it Nimra still runs, but answers are the offline fallback.',
  },
  {
    title: '2 · Just ask',
    body: 'Type in the box at the bottom and press Enter. Say what you want done, not how — Nimra plans, shows the plan, and asks before anything risky.',
  },
  {
    title: '3 · Let it watch your screen (optional)',
    body: '‘Select screen’ in the composer (or Ctrl+Shift+S) picks a region. The next message can be about what is in it.',
  },
  {
    title: '4 · Keep it always there (optional)',
    body: 'Turn on ‘Always on’ in the header for the floating dot: click it anywhere to ask something without finding this window.',
  },
];

export const guideTopics: GuideTopic[] = [
  {
    id: 'chat',
    title: 'Chat — asking for things',
    where: 'The chat window, the box at the bottom.',
    what: 'Say the outcome you want rather than the clicks to get there. Nimra works out a plan, carries it out within your mode and reports back with the plan it followed and the result.',
    steps: [
      'Type what you want done and press Enter (Shift+Enter starts a new line).',
      'Watch the status above the composer go from thinking to executing to done.',
      'Read the answer with its plan; every step shows whether it ran and was verified.',
    ],
    tip: 'A vague request gets a careful plan; a precise one gets a fast one.',
  },
  {
    id: 'modes',
    title: 'Modes: Ask, Assist, Agent',
    where: 'The three mode pills above the message box.',
    what: 'The mode is a real permission threshold, not a tone of voice. Ask explains and plans but never runs anything. Assist asks you to confirm anything beyond reading. Agent runs safe, reversible work on its own and stops at anything risky for your approval.',
    tip: 'Start in Assist while you get to know Nimra, then move to Agent for routine work.',
  },
  {
    id: 'shadow',
    title: 'Shadow mode',
    where: 'The Shadow chip in the composer toolbar.',
    what: 'With Shadow on, everything is planned and previewed and nothing is executed, whatever the mode says.',
    tip: 'Use it to see exactly what a new kind of request would do before you let it happen.',
  },
  {
    id: 'attachments',
    title: 'Attaching images and files',
    where: 'The paperclip beside the message box, or drag files onto the chat, or paste an image.',
    what: 'Images are read by the vision model and text files are read as text, for that one request only. Up to 4 images of at most 5 MB each and 4 text files of at most 256 KB each go with a message. PDF and Office documents are not supported.',
    steps: [
      'Click the paperclip, drop files on the chat or paste an image.',
      'Check the chips above the composer; a refused file says why.',
      'Tell Nimra what to do with what you attached and send.',
    ],
    tip: 'Copy the text out of a PDF into a .txt file to have it read.',
  },
  {
    id: 'voice',
    title: 'Talking instead of typing',
    where: 'The microphone buttons, or hold Ctrl+Shift+Space anywhere.',
    what: 'Your voice works wherever you would type. Holding the chord opens the quick panel listening; letting go sends what you said. A short tap keeps it listening until the next press, Esc cancels, and a press too short to hold a word is ignored. Transcription runs on your own backend and needs its speech-recognition package installed.',
    steps: [
      'Hold Ctrl+Shift+Space, or click the microphone.',
      'Say it all, then let go (or press Send).',
      'Check the transcript before it goes — in the chat it lands in the box for you to send.',
    ],
    tip: 'Say the whole request in one breath; pauses are fine, letting go is what ends it.',
  },
  {
    id: 'speak',
    title: 'Hearing answers read aloud',
    where: 'Settings → Preferences → "Speak answers aloud".',
    what: 'When it is on, the speech engine of the machine that runs the backend reads finished answers aloud. It is off by default; "Test voice" lets you hear it before you decide.',
  },
  {
    id: 'screen',
    title: 'Pointing Nimra at your screen',
    where: '"Select screen" (Ctrl+Shift+S) and "This window" (Ctrl+Alt+L).',
    what: "Select screen lets you drag a region; This window takes the window you are working in, never one of Nimra's own. The picture waits as a preview in the composer. Nothing is captured unless you ask, and a capture is sent only with the message it is attached to.",
    tip: 'Press "clear" on the preview to drop a capture you no longer want.',
  },
  {
    id: 'alwayson',
    title: 'The floating dot and the quick panel',
    where: 'The "Always on" switch in the chat header.',
    what: 'Always on puts a small dot above every window. Click it to open the compact ask panel, drag it anywhere you like. Its colour and motion show what Nimra is doing, and hovering it shows the current work.',
    tip: 'With the dot on, closing the chat window only hides it.',
  },
  {
    id: 'hotkeys',
    title: 'Keyboard shortcuts',
    where: 'Anywhere on the desktop.',
    what: 'Five global chords: Ctrl+Shift+Space to talk, Ctrl+Alt+L to show Nimra the active window, Ctrl+Shift+S to select a region, Ctrl+Alt+D for the dashboard, and Ctrl+Shift+Esc to stop the running task. If another application already owns a chord, Nimra still starts without it.',
    tip: 'Ctrl+Shift+Esc is the panic button: it stops work at once.',
  },
  {
    id: 'tasks',
    title: 'Tasks',
    where: 'Dashboard → Tasks.',
    what: 'Everything Nimra was asked to do, with its status, progress and result, including background jobs that go on after you close the panel. From here you can run a task again, cancel it or delete it.',
  },
  {
    id: 'approvals',
    title: 'Approvals — where you stay in charge',
    where: 'The approval cards in the chat and panel, and Dashboard → Approvals.',
    what: 'Risky steps — deleting files, sending things, running commands — stop and ask. The card shows the exact action, its risk and a preview of what would change. Approve or reject it, with a note for the log if you like. A badge counts the ones still waiting.',
    tip: 'CRITICAL actions can never be approved automatically, whatever the mode.',
  },
  {
    id: 'automations',
    title: 'Automations',
    where: 'Dashboard → Automations.',
    what: 'Saved tasks that run on a schedule. They go through the same decision engine and the same approval rules as a request typed in the chat.',
  },
  {
    id: 'memory',
    title: 'Memory',
    where: 'Dashboard → Memory.',
    what: 'What Nimra keeps about you and your work: preferences, projects, facts and episodes. Memories fade when they are not used and grow stronger when they are recalled. You can search them, add one yourself or make Nimra forget one. Durable memory needs a database configured on the backend.',
    tip: 'The retrieval audit shows exactly what a question would recall, and why.',
  },
  {
    id: 'identity',
    title: 'Identity — your standing rules',
    where: 'Dashboard window → Identity.',
    what: 'GENOME.md holds the rules that must always hold; TELOS.md says what you are working towards. Both are injected into every request, and the rules are compiled into hard checks that run before every tool call.',
    tip: 'Use the rule tester to see how a rule treats a tool call before you rely on it.',
  },
  {
    id: 'skills',
    title: 'Skills',
    where: 'Dashboard → Skills.',
    what: 'Saved, reusable workflows, editable as text. Each one is scanned for risky instructions before it may run, and a skill the scanner flags is refused.',
  },
  {
    id: 'activity',
    title: 'Activity',
    where: 'Dashboard → Activity.',
    what: 'The honest log of every stage of every request: the context gathered, the decision taken, each tool call and its verification.',
  },
  {
    id: 'security',
    title: 'Security',
    where: 'Dashboard → Security.',
    what: 'The real security posture: the permission of each tool, the file guard, the skill scanner, the kill switch, and whether tools run isolated or in-process. Launch at login is switched there too.',
    tip: 'Folders you allowed "always" are listed there and can be revoked.',
  },
  {
    id: 'doctor',
    title: 'Doctor',
    where: 'Dashboard window → Doctor.',
    what: 'A page that states, for every capability, whether it is live, degraded or not configured, with the fix for each one.',
  },
  {
    id: 'keys',
    title: "Your keys vs the backend's keys",
    where: 'Settings → Your API keys.',
    what: "Your four keys (Nebius, Tavily, the Zilliz URL and its token) are stored by the connected backend, never shown back to you, and applied at once. The operator's keys (MongoDB, LangSmith) are listed read-only and never overwritten.",
    tip: 'To change a key, paste the new value; clearing it removes it from the backend.',
  },
  {
    id: 'backend',
    title: 'Backend and connection',
    where: 'Settings → Backend, at the top of the page.',
    what: 'Where the brain runs: the backend address — a backend on this machine at 127.0.0.1, port 8756, or a hosted one — and the access token that a private hosted backend needs.',
    tip: '"backend offline" in the sidebar means: check those two first.',
  },
  {
    id: 'appearance',
    title: 'Appearance and themes',
    where: 'Settings → Appearance (the Theme Studio).',
    what: 'Six built-in looks and a fifteen-swatch editor for surfaces, text, accent, the risk colours, corner radius and shadow. Themes are exported, shared and imported as plain values.',
  },
  {
    id: 'privacy',
    title: 'Where things actually run',
    where: 'Everywhere.',
    what: 'The desktop shell handles the windows, the dot, the hotkeys and screen capture; the backend does the reasoning, the memory and the tools. Your requests, attachments and recordings go to the connected backend, and with a hosted backend the file and terminal tools act on that server, not on this computer.',
    tip: 'Run the backend on this machine to keep everything local.',
  },
];
