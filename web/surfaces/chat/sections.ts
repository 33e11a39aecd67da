// The dashboard views that the chat window can show in its own main area, by section id. A
// section whose view is not listed here is shown as unknown.
import type { ComponentType } from 'react';
import type { WorkspaceSectionId } from './chatModel';
import { SecurityView } from '../../dashboard/security/SecurityView';
import { SettingsView } from '../../dashboard/settings/SettingsView';
import { ActivityView } from '../../dashboard/views/ActivityView';
import { ApprovalsView } from '../../dashboard/views/ApprovalsView';
import { AutomationsView } from '../../dashboard/views/AutomationsView';
import { GuideView } from '../../dashboard/views/GuideView';
import { MemoryView } from '../../dashboard/views/MemoryView';
import { OverviewView } from '../../dashboard/views/OverviewView';
import { SkillsView } from '../../dashboard/views/SkillsView';
import { TasksView } from '../../dashboard/views/TasksView';

export const sectionViews: Partial<Record<WorkspaceSectionId, ComponentType>> = {
  guide: GuideView,
  overview: OverviewView,
  tasks: TasksView,
  automations: AutomationsView,
  approvals: ApprovalsView,
  memory: MemoryView,
  skills: SkillsView,
  activity: ActivityView,
  security: SecurityView,
  settings: SettingsView,
};
