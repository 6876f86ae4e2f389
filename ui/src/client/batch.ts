// Many changes at once: the runner sends them with a bounded number in flight (the service and the
// browser's connection pool stay responsive, and the answers come back in about the time of the
// slowest few), and the message that sums up what failed, once, when all have ended.

/** At most this many requests of one batch are under way at any time. */
export const BATCH_LIMIT = 6;

/** One change that did not happen: the item's name and why, in a few words. */
export interface BatchFailure {
  name: string;
  reason: string;
}

/**
 * Runs `work` for every entry of `list`, at most `limit` at a time, each started as soon as one
 * ends, and resolves once all have ended with what they resolved to, in the order of `list`. A
 * task that rejects stops the batch from starting more and rejects it once those under way end.
 */
export async function runBatch<T, R>(list: readonly T[], work: (entry: T) => Promise<R>, limit = BATCH_LIMIT): Promise<R[]> {
  const results: R[] = new Array<R>(list.length);
  let next = 0;
  let failed = false;
  const lane = async () => {
    while (!failed && next < list.length) {
      const at = next++;
      try {
        results[at] = await work(list[at]);
      } catch (e) {
        failed = true;
        throw e;
      }
    }
  };
  const lanes = Array.from({ length: Math.max(1, Math.min(limit, list.length)) }, lane);
  const ended = await Promise.allSettled(lanes);
  const rejected = ended.find((e) => e.status === 'rejected');
  if (rejected) throw (rejected as PromiseRejectedResult).reason;
  return results;
}

/**
 * The one message for what failed of `total` changes, or null when nothing failed: with one
 * failure its name and reason; with more, how many of how many, and each distinct reason with
 * how often it came (the most frequent first).
 */
export function batchNotice(failures: readonly BatchFailure[], total: number): string | null {
  if (failures.length === 0) return null;
  if (failures.length === 1) return `«${failures[0].name}»: ${failures[0].reason}`;
  const counts = new Map<string, number>();
  for (const { reason } of failures) counts.set(reason, (counts.get(reason) ?? 0) + 1);
  const reasons = [...counts].sort((a, b) => b[1] - a[1]).map(([reason, n]) => `${reason} (${n})`);
  return `Non riuscito per ${failures.length} elementi su ${total}: ${reasons.join('; ')}`;
}
