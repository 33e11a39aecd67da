// The view of each dashboard section. A section without an entry (its view is not part of
// this build yet) shows a notice in its place.
import type { ComponentType } from 'react';
import type { SectionId } from './sections';
import { DoctorView } from './doctor/DoctorView';
import { SecurityView } from './security/SecurityView';
import { SettingsView } from './settings/SettingsView';
import { ActivityView } from './views/ActivityView';
import { ApprovalsView } from './views/ApprovalsView';
import { AutomationsView } from './views/AutomationsView';
import { GuideView } from './views/GuideView';
import { IdentityView } from './views/IdentityView';
import { MemoryView } from './views/MemoryView';
import { OverviewView } from './views/OverviewView';
import { SkillsView } from './views/SkillsView';
import { TasksView } from './views/TasksView';

export const dashboardViews: Partial<Record<SectionId, ComponentType>> = {
  guide: GuideView,
  overview: OverviewView,
  tasks: TasksView,
  automations: AutomationsView,
  approvals: ApprovalsView,
  memory: MemoryView,
  identity: IdentityView,
  skills: SkillsView,
  activity: ActivityView,
  security: SecurityView,
  doctor: DoctorView,
  settings: SettingsView,
};
