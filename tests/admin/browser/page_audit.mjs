// An accessibility audit the browser tests run offline: axe-core (the
// engine behind Lighthouse's accessibility score) in the page as it is,
// with every rule it has, WCAG 2.1 A and AA and its best practices:
// contrast, roles, names, labels, landmarks. A finding fails the test with
// the rule, the elements and what axe says of them.

import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import assert from "node:assert/strict";

const require = createRequire(import.meta.url);
const axeSource = readFileSync(require.resolve("axe-core/axe.min.js"), "utf8");

// The rules that passed, for the run's log.
export async function audit(page, name) {
  if (!(await page.evaluate(() => typeof window.axe !== "undefined"))) await page.evaluate(axeSource);
  const result = await page.evaluate(async () => {
    // eslint-disable-next-line no-undef
    const r = await axe.run(document, { resultTypes: ["violations"] });
    return {
      passes: r.passes.length,
      violations: r.violations.map((v) => ({
        rule: v.id,
        help: v.help,
        nodes: v.nodes.slice(0, 5).map((n) => `${n.target.join(" ")}: ${n.failureSummary}`),
      })),
    };
  });
  assert.deepEqual(result.violations, [], `accessibility findings on the ${name} view`);
  console.log(`audit ${name}: ${result.passes} rules passed, no findings`);
  return result.passes;
}
