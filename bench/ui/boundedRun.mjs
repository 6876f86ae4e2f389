// The bench's own bounded runner, for setting up and putting back many files through the API.

/** Runs `work` over `list`, `limit` at a time; resolves with the results in order. */
export async function runBatch(list, limit, work) {
  const results = new Array(list.length);
  let next = 0;
  const lane = async () => {
    while (next < list.length) {
      const at = next++;
      results[at] = await work(list[at]);
    }
  };
  await Promise.all(Array.from({ length: Math.min(limit, list.length) }, lane));
  return results;
}
