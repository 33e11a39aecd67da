// The dashboard's twelve sections in sidebar order, and how a location hash names one.
export const dashboardSections = [
  { id: 'guide', label: 'Guide' },
  { id: 'overview', label: 'Overview' },
  { id: 'tasks', label: 'Tasks' },
  { id: 'automations', label: 'Automations' },
  { id: 'approvals', label: 'Approvals' },
  { id: 'memory', label: 'Memory' },
  { id: 'identity', label: 'Identity' },
  { id: 'skills', label: 'Skills' },
  { id: 'activity', label: 'Activity' },
  { id: 'security', label: 'Security' },
  { id: 'doctor', label: 'Doctor' },
  { id: 'settings', label: 'Settings' },
] as const;

export type SectionId = (typeof dashboardSections)[number]['id'];

const sectionIds: ReadonlySet<string> = new Set(dashboardSections.map((s) => s.id));

export function isSectionId(text: string): text is SectionId {
  return sectionIds.has(text);
}

/** "#/tasks" and "#tasks" name Tasks; anything else (also "#/dashboard") is Overview. */
export function sectionFromHash(hash: string): SectionId {
  const route = hash.replace(/^#/, '').replace(/^\//, '');
  return isSectionId(route) ? route : 'overview';
}
