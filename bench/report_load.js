// Opens HTML reports in headless Chromium and prints, per report, its size, the time to first
// paint (first-contentful-paint) and the time until the first page of rows is in the document,
// the median of a few loads, each in a fresh page.
// usage: node report_load.js REPORT.html...   (playwright-core from VARBEK_NODE_MODULES)
'use strict';

const fs = require('fs');
const path = require('path');
const { chromium } = require(path.join(process.env.VARBEK_NODE_MODULES, 'playwright-core'));

const LOADS = 3;
const median = (values) => values.slice().sort((a, b) => a - b)[Math.floor(values.length / 2)];

(async () => {
  const browser = await chromium.launch({
    executablePath: process.env.VARBEK_CHROMIUM || '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
  for (const report of process.argv.slice(2)) {
    const paints = [];
    const rows = [];
    for (let i = 0; i < LOADS; i++) {
      const page = await browser.newPage({ viewport: { width: 1280, height: 1000 } });
      const errors = [];
      page.on('pageerror', (error) => errors.push(error.message));
      await page.goto('file://' + path.resolve(report), { timeout: 120000 });
      await page.waitForSelector('#rows tbody tr', { timeout: 120000 });
      const times = await page.evaluate(() => {
        const paint = performance.getEntriesByName('first-contentful-paint')[0];
        return { paint: paint ? paint.startTime : NaN, rows: performance.now() };
      });
      if (errors.length) {
        throw new Error(report + ': ' + errors.join('; '));
      }
      paints.push(times.paint);
      rows.push(times.rows);
      await page.close();
    }
    const megabytes = fs.statSync(report).size / 1048576;
    console.log(`${path.basename(report)}: ${megabytes.toFixed(1)} MiB, first paint ${Math.round(median(paints))} ms, ` +
      `rows shown ${Math.round(median(rows))} ms (median of ${LOADS})`);
  }
  await browser.close();
})().catch((error) => {
  console.error(error);
  process.exit(1);
});
