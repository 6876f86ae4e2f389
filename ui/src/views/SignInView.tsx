// The sign-in view: a centred card with logo, fields, message and the "Accedi" button.
import { useState, type CSSProperties } from 'react';
import { SESSION_EXPIRED } from '../client/reach';
import type { SessionOps } from '../client/session';
import type { SessionState } from '../client/state';
import { HardDrive } from './icons';
import { centredRow, logoGradient } from './styles';

const pageStyle: CSSProperties = {
  height: '100vh',
  ...centredRow,
  justifyContent: 'center',
  background: 'linear-gradient(135deg, #FAFAF8 0%, #F5F0E8 100%)',
};

// A failed sign-in's message keeps the design's light red; the notice of an expired session, which
// the design leaves open, takes a red with WCAG AA's contrast of 4.5:1 on the white card.
const messageColour = (message: string) => (message === SESSION_EXPIRED ? '#c62828' : '#f87171');

const cardStyle: CSSProperties = {
  width: 360,
  background: '#fff',
  borderRadius: 24,
  padding: 40,
  boxShadow: '0 20px 60px rgba(0,0,0,0.08)',
};

const logoStyle: CSSProperties = {
  width: 64,
  height: 64,
  borderRadius: 16,
  background: logoGradient,
  ...centredRow,
  justifyContent: 'center',
  margin: '0 auto 16px',
};

function fieldStyle(focused: boolean): CSSProperties {
  return {
    padding: '12px 16px',
    border: `2px solid ${focused ? '#FCD34D' : '#E2E1DD'}`,
    borderRadius: 12,
    fontSize: 14,
    outline: 'none',
  };
}

interface FieldProps {
  type: 'text' | 'password';
  placeholder: string;
  label: string;
  value: string;
  onChange(value: string): void;
  onEnter?(): unknown;
}

function Field({ type, placeholder, label, value, onChange, onEnter }: FieldProps) {
  const [focused, setFocused] = useState(false);
  return (
    <input
      type={type}
      placeholder={placeholder}
      aria-label={label}
      value={value}
      style={fieldStyle(focused)}
      onChange={(e) => onChange(e.target.value)}
      onKeyDown={(e) => {
        if (e.key === 'Enter' && onEnter) void onEnter();
      }}
      onFocus={() => setFocused(true)}
      onBlur={() => setFocused(false)}
    />
  );
}

interface Props {
  session: SessionState;
  ops: SessionOps;
}

export function SignInView({ session, ops }: Props) {
  const { email, password, loginError, loginBusy } = session;
  return (
    <div style={pageStyle}>
      <div style={cardStyle}>
        <div style={{ textAlign: 'center', marginBottom: 32 }}>
          <div style={logoStyle}>
            <HardDrive size={32} color="#fff" />
          </div>
          <h1 style={{ fontSize: 22, fontWeight: 700, color: '#4A4A4A' }}>Nuvora Redar</h1>
          <p style={{ fontSize: 13, color: '#999', marginTop: 4 }}>Il tuo cloud storage sicuro</p>
        </div>
        <div style={{ display: 'flex', flexDirection: 'column', gap: 12 }}>
          <Field type="text" placeholder="Email" label="Email" value={email} onChange={ops.setEmail} />
          <Field type="password" placeholder="Password" label="Password" value={password} onChange={ops.setPassword} onEnter={ops.signIn} />
          {loginError && (
            <p role="alert" style={{ color: messageColour(loginError), fontSize: 13, textAlign: 'center' }}>
              {loginError}
            </p>
          )}
          <button
            type="button"
            onClick={() => void ops.signIn()}
            disabled={loginBusy || email === '' || password === ''}
            style={{
              padding: 12,
              background: '#FCD34D',
              color: '#1a1a2e',
              border: 'none',
              borderRadius: 12,
              fontSize: 15,
              fontWeight: 700,
              cursor: 'pointer',
              opacity: loginBusy ? 0.6 : 1,
            }}
          >
            {loginBusy ? 'Accesso...' : 'Accedi'}
          </button>
        </div>
      </div>
    </div>
  );
}
