// A task's plan with live step states, and the verification line under each step.
import type { Plan, PlanStep } from '../core/types';
import { planStepGlyph } from './statusLabel';

export function StepVerification({ step }: { step: PlanStep }) {
  const verification = step.verification;
  if (!verification) return null;
  if (verification.skipped_reason) {
    return <div className="mono dim">not independently verified: {verification.skipped_reason}</div>;
  }
  const checks = verification.checks ?? [];
  const failed = checks.filter((check) => !check.passed);
  if (failed.length > 0) {
    return (
      <div className="mono" style={{ color: 'var(--danger)' }}>
        verification failed: {failed.map((check) => check.name).join(', ')}
      </div>
    );
  }
  return (
    <div className="mono" style={{ color: 'var(--ok)' }}>
      verified: {checks.map((check) => check.name).join(', ')}
    </div>
  );
}

export function PlanSteps({ plan }: { plan: Plan }) {
  const steps = plan.steps ?? [];
  if (steps.length === 0) return null;
  return (
    <div className="plan">
      {steps.map((step, i) => (
        <div className="plan__step" key={step.id || i}>
          <span style={{ flex: 'none', width: 16, textAlign: 'center' }}>{planStepGlyph(step.status)}</span>
          {step.risk && <span className={`risk risk--${step.risk}`}>{step.risk}</span>}
          <div style={{ flex: 1, minWidth: 0 }}>
            {step.action?.description || step.action?.tool}
            {step.verdict === 'APPROVAL' && <span style={{ color: 'var(--warn)' }}> · approval required</span>}
            {step.verdict === 'BLOCK' && <span style={{ color: 'var(--danger)' }}> · blocked by policy</span>}
            {step.error && <div style={{ color: 'var(--danger)' }}>{step.error}</div>}
            <StepVerification step={step} />
          </div>
        </div>
      ))}
      {plan.degraded && (
        <div className="mono" style={{ color: 'var(--warn)' }}>
          planned offline — Nemotron was unreachable
        </div>
      )}
    </div>
  );
}
