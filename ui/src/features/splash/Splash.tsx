import { type CSSProperties, useEffect, useState } from 'react';
import './splash.css';

const FADE_AFTER_MS = 2800;
const DONE_AFTER_MS = 3200;
const RAYS = Array.from({ length: 36 }, (_, index) => index * 10);
const PARTICLES = [
  [22, 30],
  [34, 68],
  [43, 19],
  [58, 79],
  [66, 26],
  [77, 58],
  [14, 57],
  [86, 37],
];

/** Orange at the top, through pink, to purple at the sides. */
function rayStyle(angle: number): CSSProperties {
  const hue = 24 - 108 * Math.abs(Math.sin((angle * Math.PI) / 180));
  return { rotate: `${angle}deg`, color: `hsl(${hue} 90% 62%)` };
}

export function Splash({ onDone }: { onDone: () => void }) {
  const [fading, setFading] = useState(false);
  useEffect(() => {
    const timers = [
      setTimeout(() => setFading(true), FADE_AFTER_MS),
      setTimeout(onDone, DONE_AFTER_MS),
    ];
    return () => timers.forEach(clearTimeout);
  }, [onDone]);

  return (
    <div className="splash" data-fading={fading} role="status">
      <div className="splash-rays">
        {RAYS.map((angle) => (
          <i key={angle} style={rayStyle(angle)} />
        ))}
      </div>
      <div className="splash-glow splash-glow-warm" />
      <div className="splash-glow" />
      <div className="splash-orbit" />
      <div className="splash-orbit splash-orbit-outer" />
      {PARTICLES.map(([left, top], index) => (
        <i
          key={index}
          className="splash-particle"
          style={{ left: `${left}%`, top: `${top}%`, animationDelay: `${index * -0.7}s` }}
        />
      ))}
      <div className="splash-noise" />
      <div className="splash-vignette" />
      <div className="splash-title">
        <p className="splash-word">velmar</p>
        <p className="splash-status">Initializing agent</p>
        <div className="splash-progress" />
      </div>
      <p className="splash-version">v0.1.0-beta</p>
    </div>
  );
}
