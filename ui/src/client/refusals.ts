// Why the service refused a change to one item of many, in Italian, read from the refusal's code,
// and the free name that keeps both items when a name is taken.
import { NOTICES } from './notices';

export const REFUSALS: Record<string, string> = {
  name_taken: 'Esiste già un elemento con questo nome',
  cycle: 'Una cartella non può andare dentro se stessa',
  in_trash: "L'elemento o la cartella di destinazione è nel cestino",
  quota: 'Spazio esaurito',
  not_a_folder: 'La destinazione non è una cartella',
  not_found: "L'elemento non esiste più",
  version_mismatch: "L'elemento è cambiato nel frattempo",
  invalid_name: 'Nome non valido',
};

/** The refusal's reason: its code's text, else the status's (413 is the quota), else a general one. */
export async function refusalReason(response: Response): Promise<string> {
  let code = '';
  try {
    const body: unknown = await response.json();
    if (typeof body === 'object' && body !== null && typeof (body as { code?: unknown }).code === 'string') {
      code = (body as { code: string }).code;
    }
  } catch {
    // no JSON body: the status alone tells
  }
  if (code === '' && response.status === 413) code = 'quota';
  return REFUSALS[code] ?? NOTICES.refused;
}

/**
 * The first of `name (1)`, `name (2)`, … that `taken` lacks, numbered as the service numbers an
 * upload's name: a file's number goes before its extension (the text from its last dot, unless the
 * name starts with that dot).
 */
export function freeName(name: string, isFile: boolean, taken: ReadonlySet<string>): string {
  const dot = isFile ? name.lastIndexOf('.') : -1;
  const [stem, ext] = dot > 0 ? [name.slice(0, dot), name.slice(dot)] : [name, ''];
  for (let n = 1; ; n += 1) {
    const candidate = `${stem} (${n})${ext}`;
    if (!taken.has(candidate)) return candidate;
  }
}
