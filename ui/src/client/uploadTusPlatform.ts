// What tus-js-client takes from two general-purpose packages, done with the platform instead, so
// that they stay out of the script module (the build points both package names here): base64 of a
// metadata value's UTF-8 (js-base64's `Base64.encode`), and an address resolved against a base
// (url-parse's constructor, of which the client only reads the text).

function encode(text: string): string {
  let binary = '';
  for (const byte of new TextEncoder().encode(text)) binary += String.fromCharCode(byte);
  return btoa(binary);
}

export const Base64 = { encode };

/** `new UrlParse(link, base).toString()` is the platform URL's text. */
export default function UrlParse(link: string, base?: string): URL {
  return new URL(link, base);
}
