// Types of the two tus-js-client modules the app imports by path (the package's own entry brings
// in storage, fingerprinting and stream reading that the app does not use).
declare module 'tus-js-client/lib.esm/upload.js' {
  import type { Upload } from 'tus-js-client';
  const BaseUpload: typeof Upload & { defaultOptions: Record<string, unknown> };
  export default BaseUpload;
}

declare module 'tus-js-client/lib.esm/browser/httpStack.js' {
  import type { HttpStack } from 'tus-js-client';
  const XhrHttpStack: new () => HttpStack;
  export default XhrHttpStack;
}
