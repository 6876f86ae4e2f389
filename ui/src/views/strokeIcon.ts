// Draws one lucide icon: an inline SVG on a 24 by 24 grid, stroked (width 2, round caps and joins)
// and not filled. `size` sets width and height; `color` sets the stroke (current text colour by
// default). Other SVG attributes (fill, style) pass through.
import { createElement, type SVGProps } from 'react';

export interface IconProps extends SVGProps<SVGSVGElement> {
  size?: number | string;
  color?: string;
}

/** `drawing`: a path as its `d` text alone, any other element as [tag, attributes]. */
export function strokeIcon(name: string, drawing: (string | [string, Record<string, string>])[]) {
  const className = `lucide lucide-${name}`;
  const parts = drawing.map((part) =>
    typeof part === 'string' ? createElement('path', { d: part }) : createElement(part[0], part[1]),
  );
  return function StrokeIcon({ size = 24, color = 'currentColor', ...rest }: IconProps) {
    return createElement(
      'svg',
      {
        xmlns: 'http://www.w3.org/2000/svg',
        width: size,
        height: size,
        viewBox: '0 0 24 24',
        fill: 'none',
        stroke: color,
        strokeWidth: 2,
        strokeLinecap: 'round',
        strokeLinejoin: 'round',
        className,
        'aria-hidden': 'true',
        ...rest,
      },
      ...parts,
    );
  };
}
