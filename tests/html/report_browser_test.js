// The HTML report of the sample pair in a real browser (the system's headless Chromium, driven by
// playwright-core): it loads from the file alone without a console error or a request elsewhere,
// shows an imported comment that holds markup as text, filters its rows by the search box, sorts
// by a column, and shows both listings of a levenshtein pair with the differing lines highlighted.
// One browser for all checks.
//
// usage: node report_browser_test.js PROGRAM SAMPLE_DIR SCREENSHOT.png
// The npm modules folder is VARBEK_NODE_MODULES, Chromium VARBEK_CHROMIUM. Exits 77 (skip) when
// either is missing.
'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');
const { execFileSync } = require('child_process');

const [program, sampleDir, screenshot] = process.argv.slice(2);
const modules = process.env.VARBEK_NODE_MODULES || '';
const chromiumPath = process.env.VARBEK_CHROMIUM || '/usr/bin/chromium';

function skip(why) {
  console.log('SKIP: ' + why);
  process.exit(77);
}

let playwright;
try {
  playwright = require(path.join(modules, 'playwright-core'));
} catch (error) {
  skip('playwright-core is not installed in ' + modules + ' (scripts/setup-browser-test.sh installs it)');
}
if (!fs.existsSync(chromiumPath)) {
  skip('no Chromium at ' + chromiumPath + ' (Debian package chromium; scripts/setup.sh installs it)');
}
if (!fs.existsSync(path.join(sampleDir, 'sample_v1.dll'))) {
  skip('the sample pair is not built (target sample_pair)');
}

const failures = [];
function check(condition, what) {
  if (!condition) {
    failures.push(what);
    console.log('FAIL: ' + what);
  }
}

// A name whose markup would run if the page ever parsed a comment as HTML.
const HOSTILE = '<img src=x onerror=window.__owned=1><script>window.__owned=2</script>';

async function main() {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'varbek-report-'));
  try {
    const map = fs.readFileSync(path.join(sampleDir, 'sample_v1.map'), 'latin1')
      .replace(' _str_copy ', ' ' + HOSTILE + '_str_copy ');
    fs.writeFileSync(path.join(work, 'hostile.map'), map, 'latin1');
    const report = path.join(work, 'report.html');
    execFileSync(program, ['--html', report, '--import-map', path.join(work, 'hostile.map'),
      path.join(sampleDir, 'sample_v1.dll'), path.join(sampleDir, 'sample_v2.dll')], { stdio: ['ignore', 'ignore', 'inherit'] });

    const browser = await playwright.chromium.launch({
      executablePath: chromiumPath,
      headless: true,
      args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
        '--disable-component-update', '--disable-sync'],
    });
    try {
      const page = await browser.newPage({ viewport: { width: 1280, height: 1000 } });
      const problems = [];
      page.on('console', (message) => {
        if (message.type() === 'error' || message.type() === 'warning') {
          problems.push(message.type() + ': ' + message.text());
        }
      });
      page.on('pageerror', (error) => problems.push('page error: ' + error.message));
      const elsewhere = [];
      await page.route('**/*', (route) => {
        const url = route.request().url();
        if (url.startsWith('file:')) {
          return route.continue();
        }
        elsewhere.push(url);
        return route.abort();
      });

      await page.goto('file://' + report);
      await page.waitForSelector('#rows tbody tr.row');
      check(problems.length === 0, 'the page loads without console errors: ' + problems.join('; '));
      check(elsewhere.length === 0, 'the page fetches nothing: ' + elsewhere.join(', '));

      // Markup in a comment is text.
      check(await page.evaluate(() => window.__owned) === undefined, 'no markup from a comment ran');
      const hostileShown = await page.$$eval('#rows td.comment', (cells, hostile) =>
        cells.some((cell) => cell.textContent.startsWith(hostile)), HOSTILE);
      check(hostileShown, 'the hostile comment shows as its text');
      check(await page.$$eval('#rows img', (images) => images.length) === 0, 'no element from a comment');

      // The search box filters the rows of every list.
      const matchedRows = await page.$$eval('#rows tbody tr.row', (rows) => rows.length);
      check(matchedRows === 29, 'matched shows its 29 rows, not ' + matchedRows);
      await page.fill('#search', '_str_copy');
      const filtered = await page.$$eval('#rows tbody tr.row', (rows) => rows.map((row) => row.textContent));
      check(filtered.length === 1 && filtered[0].includes('0x00001040'), 'the search leaves the one row: ' + filtered);
      const tab = await page.textContent('button[data-list="matched"]');
      check(tab === 'matched (1 of 29)', 'the tab counts the rows shown: ' + tab);
      await page.fill('#search', '0x000018b0');
      await page.click('button[data-list="levenshtein"]');
      const byRva = await page.$$eval('#rows tbody tr.row', (rows) => rows.length);
      check(byRva === 1, 'an RVA finds its row in any letter case: ' + byRva);
      await page.fill('#search', '');

      // Sorting by a column, both ways.
      const sizes = () => page.$$eval('#rows tbody tr.row', (rows) => rows.map((row) => parseInt(row.children[2].textContent, 16)));
      await page.click('#rows th[data-key="size1"]');
      const up = await sizes();
      await page.click('#rows th[data-key="size1"]');
      const down = await sizes();
      check(up.length === 6 && up.every((v, i) => i === 0 || up[i - 1] <= v), 'ascending by size: ' + up);
      check(down.join() === up.slice().reverse().join(), 'and descending: ' + down);
      await page.click('#rows th[data-key="rva1"]');

      // A levenshtein pair expands to both listings with the differing lines highlighted.
      await page.click('#rows tbody tr.row.expandable >> nth=0');
      await page.waitForSelector('#rows tr.detail table.code');
      const listing = await page.$eval('#rows tr.detail table.code', (table) => ({
        rows: table.rows.length,
        left: [...table.rows].filter((row) => row.cells[1].textContent !== '').length,
        right: [...table.rows].filter((row) => row.cells[3] && row.cells[3].textContent !== '').length,
        removed: table.querySelectorAll('td.diff-del').length,
        added: table.querySelectorAll('td.diff-ins').length,
        masked: table.textContent.includes('$$$'),
      }));
      check(listing.left > 5 && listing.right > 5, 'both listings shown: ' + JSON.stringify(listing));
      check(listing.removed + listing.added > 0, 'differing lines highlighted: ' + JSON.stringify(listing));
      check(listing.added >= listing.right - listing.left, 'every line only on the right is highlighted');
      check(listing.removed + listing.added < listing.left + listing.right, 'equal lines are not highlighted');
      check(listing.masked, 'the listings are masked');
      check(problems.length === 0, 'no console errors while using the page: ' + problems.join('; '));

      // For the picture, the smallest pair opened instead, so that the whole page fits.
      await page.click('#rows tbody tr.row.expandable >> nth=0');
      await page.click('#rows th[data-key="opcode_count1"]');
      await page.click('#rows tbody tr.row.expandable >> nth=0');
      await page.waitForSelector('#rows tr.detail table.code');
      await page.screenshot({ path: screenshot, fullPage: true });
    } finally {
      await browser.close();
    }
  } finally {
    fs.rmSync(work, { recursive: true, force: true });
  }
}

main().then(() => {
  console.log(failures.length === 0 ? 'browser checks: passed' : 'browser checks: ' + failures.length + ' failed');
  process.exit(failures.length === 0 ? 0 : 1);
}, (error) => {
  console.log('FAIL: ' + (error && error.stack ? error.stack : error));
  process.exit(1);
});
