// The dashboard kit: the small presentational pieces every dashboard view builds on.
export { ActivityTimeline, timelineEventTypes, timelineRows, emptyTimelineText, type ActivityRecord } from './ActivityTimeline';
export { StatCards, type StatItem, type StatTone } from './StatCards';
export { FilterToolbar, type FilterOption } from './FilterToolbar';
export { RecordCard } from './RecordCard';
export { LevelCard, levelFigures, streakLength } from './LevelCard';
