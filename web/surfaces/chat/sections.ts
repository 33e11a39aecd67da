// The dashboard views that the chat window can show in its own main area, by section id. A
// section whose view is not listed here is shown as unknown.
import type { ComponentType } from 'react';
import type { WorkspaceSectionId } from './chatModel';

export const sectionViews: Partial<Record<WorkspaceSectionId, ComponentType>> = {};
