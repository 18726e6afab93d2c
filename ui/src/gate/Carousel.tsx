import { useEffect, useRef, useState } from 'react';
import { SECRET_PLAIN, SECRET_SEALED, SLIDES } from './slides';

const reducedMotion = () => window.matchMedia?.('(prefers-reduced-motion: reduce)').matches === true;

// Feature slides beside the forms; they advance every 10 s unless the pointer rests on them.
export function Carousel() {
  const [index, setIndex] = useState(() => Date.now() % SLIDES.length);
  const [sealed, setSealed] = useState(false);
  const hover = useRef(false);

  useEffect(() => {
    const t = setTimeout(() => setSealed(true), 1100);
    return () => clearTimeout(t);
  }, []);
  useEffect(() => {
    if (reducedMotion()) return;
    const t = setInterval(() => {
      if (!hover.current) setIndex((i) => (i + 1) % SLIDES.length);
    }, 10_000);
    return () => clearInterval(t);
  }, []);

  const slide = SLIDES[index];
  return (
    <div className="carousel" onMouseEnter={() => (hover.current = true)} onMouseLeave={() => (hover.current = false)}>
      <div className="kicker">{slide.kicker}</div>
      <h2>{slide.title}</h2>
      <p>{slide.body}</p>
      <pre className="specimen">
        <span className="head">{slide.specimen.head}</span>
        {slide.specimen.lines.map(([line, lit], i) => (
          <span key={i} className={lit ? 'lit' : 'dim'}>
            {line === SECRET_PLAIN && sealed ? SECRET_SEALED : line}
          </span>
        ))}
      </pre>
      <div className="carousel-nav">
        <button type="button" className="ghost" aria-label="Previous" onClick={() => setIndex((i) => (i + SLIDES.length - 1) % SLIDES.length)}>
          ‹
        </button>
        <span>
          {index + 1} / {SLIDES.length}
        </span>
        <button type="button" className="ghost" aria-label="Next" onClick={() => setIndex((i) => (i + 1) % SLIDES.length)}>
          ›
        </button>
      </div>
    </div>
  );
}
