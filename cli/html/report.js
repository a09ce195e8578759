// The varbek-diff report page: reads the comparison from the JSON in #report-data and builds the
// summary, the four sortable, searchable lists and, on demand, the side-by-side listings. Every text
// from the data is set as text, never parsed as HTML.
(function () {
  'use strict';

  const PAGE_SIZE = 100;
  // Above this many edit steps the line diff gives up and shows the rest of the two listings as
  // one changed block: listings that different are read side by side anyway.
  const MAX_DIFF_STEPS = 1500;

  const data = JSON.parse(document.getElementById('report-data').textContent);
  const root = document.getElementById('report');

  function el(tag, attributes, children) {
    const node = document.createElement(tag);
    for (const [name, value] of Object.entries(attributes || {})) {
      if (name === 'text') {
        node.textContent = value;
      } else if (name === 'onclick' || name === 'oninput') {
        node[name] = value;
      } else {
        node.setAttribute(name, value);
      }
    }
    for (const child of children || []) {
      node.append(child);
    }
    return node;
  }

  const hex8 = (value) => '0x' + value.toString(16).toUpperCase().padStart(8, '0');
  const hex = (value) => '0x' + value.toString(16).toUpperCase();
  const number = (value) => value.toLocaleString('en-US');
  const percent = (value) => (value * 100).toFixed(2) + ' %';
  const cell = (value, format) => (value === null || value === undefined ? '' : format(value));

  // The lists, their columns and the row fields they show, as the program's lists name them.
  const LISTS = [
    {
      name: 'matched',
      columns: [
        ['RVA 1', 'rva1', hex8], ['size', 'size1', hex], ['RVA 2', 'rva2', hex8], ['size', 'size2', hex],
        ['opcodes 1', 'opcode_count1', number], ['opcodes 2', 'opcode_count2', number], ['comment', 'comment', String],
      ],
    },
    {
      name: 'levenshtein',
      columns: [
        ['RVA 1', 'rva1', hex8], ['size', 'size1', hex], ['LD', 'distance', number],
        ['similarity', 'similarity', (v) => v.toFixed(4)], ['RVA 2', 'rva2', hex8], ['size', 'size2', hex],
        ['opcodes 1', 'opcode_count1', number], ['opcodes 2', 'opcode_count2', number], ['comment', 'comment', String],
      ],
    },
    {
      name: 'unmatched 1',
      columns: [['RVA', 'rva1', hex8], ['size', 'size1', hex], ['opcodes', 'opcode_count1', number], ['comment', 'comment', String]],
    },
    {
      name: 'unmatched 2',
      columns: [['RVA', 'rva2', hex8], ['size', 'size2', hex], ['opcodes', 'opcode_count2', number], ['comment', 'comment', String]],
    },
  ];

  // The extended pairing's reports say on what basis each pair was made.
  if (data.pairing === 'extended') {
    for (const list of LISTS.slice(0, 2)) {
      list.columns.splice(list.columns.length - 1, 0, ['basis', 'basis', String]);
    }
  }

  const state = {
    list: 0,
    query: '',
    views: LISTS.map((list) => ({
      rows: data.lists[list.name].map((row, index) => {
        row.index = index;
        return row;
      }),
      shown: null,
      sortKey: null,
      sortDown: false,
      page: 0,
      open: new Set(),
    })),
  };

  // ----- summary -----

  function moduleName(path) {
    const parts = path.split(/[\\/]/);
    return parts[parts.length - 1] || path;
  }

  function buildSummary() {
    const [m1, m2] = data.modules;
    document.title = 'varbek-diff: ' + moduleName(m1.path) + ' / ' + moduleName(m2.path);
    const section = el('section', { id: 'summary' });
    section.append(el('h1', { text: moduleName(m1.path) + ' / ' + moduleName(m2.path) }));
    section.append(el('p', { class: 'tool', text: data.tool + ' ' + data.version }));

    const files = el('table', { class: 'facts' });
    files.append(el('tr', {}, [el('th'), el('th', { text: 'module 1' }), el('th', { text: 'module 2' })]));
    const factRows = [
      ['file', (m) => m.path],
      ['size', (m) => number(m.size) + ' bytes'],
      ['SHA-256', (m) => m.sha256],
      ['kind', (m) => m.kind],
    ];
    for (const name of Object.keys(m1.counters)) {
      factRows.push([name, (m) => number(m.counters[name])]);
    }
    for (const [name, value] of factRows) {
      files.append(el('tr', {}, [el('th', { text: name }), el('td', { text: value(m1) }), el('td', { text: value(m2) })]));
    }
    section.append(files);

    if (data.similarity_stop) {
      section.append(el('p', { class: 'warning', id: 'similarity-stop', text: data.similarity_stop.message }));
    }

    const chart = el('div', { class: 'chart', id: 'chart' });
    chart.append(el('p', {
      class: 'overall',
      text: 'similarity ' + (data.similarity === null ? '–' : percent(data.similarity)) +
        ' of the functions of module 1 paired',
    }));
    for (const side of [0, 1]) {
      const counters = data.modules[side].counters;
      const parts = [
        ['matched', counters.matched_count],
        ['levenshtein', counters.levenshtein_count],
        ['unmatched', counters.unmatched_count],
      ];
      const total = parts.reduce((sum, part) => sum + part[1], 0);
      const bar = el('div', { class: 'bar' });
      for (const [name, count] of parts) {
        if (count > 0) {
          bar.append(el('span', {
            class: 'segment ' + name,
            style: 'flex-grow: ' + count,
            title: name + ': ' + number(count),
          }));
        }
      }
      chart.append(el('div', { class: 'bar-row' }, [
        el('span', { class: 'bar-label', text: 'module ' + (side + 1) }),
        bar,
        el('span', { class: 'bar-total', text: number(total) + ' functions' }),
      ]));
    }
    const legend = el('p', { class: 'legend' });
    const c1 = m1.counters;
    for (const [name, count] of [['matched', c1.matched_count], ['levenshtein', c1.levenshtein_count],
      ['unmatched', c1.unmatched_count + ' / ' + m2.counters.unmatched_count]]) {
      legend.append(el('span', { class: 'swatch ' + name }), el('span', { text: name + ' ' + count }));
    }
    chart.append(legend);
    section.append(chart);
    return section;
  }

  // ----- lists -----

  function searchText(row) {
    if (row.search === undefined) {
      const parts = [row.comment.toLowerCase()];
      for (const key of ['rva1', 'rva2']) {
        if (row[key] !== null) {
          parts.push(hex8(row[key]).toLowerCase());
        }
      }
      row.search = parts.join(' ');
    }
    return row.search;
  }

  function compare(key) {
    return (a, b) => {
      const x = a[key];
      const y = b[key];
      if (x === y) {
        return a.index - b.index;
      }
      if (x === null) {
        return 1;
      }
      if (y === null) {
        return -1;
      }
      return x < y ? -1 : 1;
    };
  }

  function shownRows(view) {
    if (view.shown === null) {
      let rows = view.rows;
      if (state.query !== '') {
        rows = rows.filter((row) => searchText(row).includes(state.query));
      } else {
        rows = rows.slice();
      }
      if (view.sortKey !== null) {
        rows.sort(compare(view.sortKey));
        if (view.sortDown) {
          rows.reverse();
        }
      }
      view.shown = rows;
    }
    return view.shown;
  }

  const tabs = el('div', { class: 'tabs', role: 'tablist' });
  const table = el('table', { class: 'rows', id: 'rows' });
  const pager = el('div', { class: 'pager' });

  function hasListing(row) {
    return row.listing1 !== undefined || row.listing2 !== undefined;
  }

  function renderTabs() {
    tabs.replaceChildren();
    LISTS.forEach((list, i) => {
      const view = state.views[i];
      const shown = shownRows(view).length;
      const count = state.query === '' ? number(view.rows.length) : number(shown) + ' of ' + number(view.rows.length);
      tabs.append(el('button', {
        class: i === state.list ? 'tab active' : 'tab',
        role: 'tab',
        'data-list': list.name,
        'aria-selected': String(i === state.list),
        text: list.name + ' (' + count + ')',
        onclick: () => {
          state.list = i;
          render();
        },
      }));
    });
  }

  function renderTable() {
    const list = LISTS[state.list];
    const view = state.views[state.list];
    const rows = shownRows(view);
    const pages = Math.max(1, Math.ceil(rows.length / PAGE_SIZE));
    view.page = Math.min(view.page, pages - 1);

    const head = el('tr');
    head.append(el('th', { class: 'toggle' }));
    for (const [title, key] of list.columns) {
      const mark = view.sortKey === key ? (view.sortDown ? ' ▼' : ' ▲') : '';
      head.append(el('th', {
        class: 'sortable',
        'data-key': key,
        text: title + mark,
        onclick: () => {
          view.sortDown = view.sortKey === key ? !view.sortDown : false;
          view.sortKey = key;
          view.shown = null;
          view.page = 0;
          render();
        },
      }));
    }
    const body = el('tbody');
    for (const row of rows.slice(view.page * PAGE_SIZE, (view.page + 1) * PAGE_SIZE)) {
      const expandable = hasListing(row);
      const open = view.open.has(row.index);
      const tr = el('tr', { class: expandable ? 'row expandable' : 'row' });
      tr.append(el('td', { class: 'toggle', text: expandable ? (open ? '▾' : '▸') : '' }));
      for (const [, key, format] of list.columns) {
        tr.append(el('td', { class: key === 'comment' ? 'comment' : 'number', text: cell(row[key], format) }));
      }
      body.append(tr);
      if (expandable) {
        tr.onclick = () => {
          if (view.open.has(row.index)) {
            view.open.delete(row.index);
          } else {
            view.open.add(row.index);
          }
          renderTable();
        };
        if (open) {
          body.append(el('tr', { class: 'detail' }, [
            el('td', { colspan: String(list.columns.length + 1) }, [listingView(row)]),
          ]));
        }
      }
    }
    table.replaceChildren(el('thead', {}, [head]), body);
    if (rows.length === 0) {
      body.append(el('tr', {}, [el('td', { class: 'empty', colspan: String(list.columns.length + 1), text: 'no rows' })]));
    }

    const first = rows.length === 0 ? 0 : view.page * PAGE_SIZE + 1;
    const last = Math.min(rows.length, (view.page + 1) * PAGE_SIZE);
    const goTo = (page) => () => {
      view.page = page;
      renderTable();
    };
    pager.replaceChildren(
      el('button', { text: '◀ previous', onclick: goTo(view.page - 1) }),
      el('span', { text: 'rows ' + number(first) + '–' + number(last) + ' of ' + number(rows.length) }),
      el('button', { text: 'next ▶', onclick: goTo(view.page + 1) }),
    );
    pager.firstChild.disabled = view.page === 0;
    pager.lastChild.disabled = view.page >= pages - 1;
  }

  function render() {
    renderTabs();
    renderTable();
  }

  // ----- listings -----

  function listingLines(index) {
    return index === undefined ? null : data.listings[index].map((line) => data.lines[line]);
  }

  // The edit script of two line arrays as [kind, lineA, lineB] steps, kind 0 equal, 1 only in a,
  // 2 only in b: Myers' greedy algorithm on what is left after the common head and tail.
  function diffLines(a, b) {
    let head = 0;
    while (head < a.length && head < b.length && a[head] === b[head]) {
      head++;
    }
    let endA = a.length;
    let endB = b.length;
    while (endA > head && endB > head && a[endA - 1] === b[endB - 1]) {
      endA--;
      endB--;
    }
    const steps = [];
    for (let i = 0; i < head; i++) {
      steps.push([0, i, i]);
    }
    steps.push(...middleSteps(a, b, head, endA, endB));
    for (let i = 0; endA + i < a.length; i++) {
      steps.push([0, endA + i, endB + i]);
    }
    return steps;
  }

  function middleSteps(a, b, head, endA, endB) {
    const n = endA - head;
    const m = endB - head;
    const offset = n + m + 1;
    const v = new Int32Array(2 * offset + 1);
    const trace = [];
    let found = -1;
    for (let d = 0; d <= Math.min(n + m, MAX_DIFF_STEPS) && found < 0; d++) {
      trace.push(v.slice(offset - d - 1, offset + d + 2));
      for (let k = -d; k <= d; k += 2) {
        let x = k === -d || (k !== d && v[offset + k - 1] < v[offset + k + 1]) ? v[offset + k + 1] : v[offset + k - 1] + 1;
        let y = x - k;
        while (x < n && y < m && a[head + x] === b[head + y]) {
          x++;
          y++;
        }
        v[offset + k] = x;
        if (x >= n && y >= m) {
          found = d;
          break;
        }
      }
    }
    if (found < 0) {
      const steps = [];
      for (let i = 0; i < n; i++) {
        steps.push([1, head + i, -1]);
      }
      for (let j = 0; j < m; j++) {
        steps.push([2, -1, head + j]);
      }
      return steps;
    }
    const reversed = [];
    let x = n;
    let y = m;
    for (let d = found; d > 0; d--) {
      const saved = trace[d];
      const at = (k) => saved[k + d + 1];
      const k = x - y;
      const previousK = k === -d || (k !== d && at(k - 1) < at(k + 1)) ? k + 1 : k - 1;
      const previousX = at(previousK);
      const previousY = previousX - previousK;
      while (x > previousX && y > previousY) {
        reversed.push([0, head + --x, head + --y]);
      }
      if (x === previousX) {
        reversed.push([2, -1, head + --y]);
      } else {
        reversed.push([1, head + --x, -1]);
      }
    }
    while (x > 0 && y > 0) {
      reversed.push([0, head + --x, head + --y]);
    }
    return reversed.reverse();
  }

  // Rows of the side-by-side view: equal lines beside each other, and within each changed stretch
  // the removed lines beside the added ones.
  function alignedRows(a, b) {
    const rows = [];
    let removed = [];
    let added = [];
    const flush = () => {
      for (let i = 0; i < Math.max(removed.length, added.length); i++) {
        rows.push([i < removed.length ? removed[i] : -1, i < added.length ? added[i] : -1, false]);
      }
      removed = [];
      added = [];
    };
    for (const [kind, i, j] of diffLines(a, b)) {
      if (kind === 0) {
        flush();
        rows.push([i, j, true]);
      } else if (kind === 1) {
        removed.push(i);
      } else {
        added.push(j);
      }
    }
    flush();
    return rows;
  }

  function describe(module, row, side) {
    const rva = row['rva' + side];
    return module + ': ' + hex8(rva) + ' size ' + hex(row['size' + side]) + ', ' +
      number(row['opcode_count' + side]) + ' opcodes';
  }

  function listingView(row) {
    const left = listingLines(row.listing1);
    const right = listingLines(row.listing2);
    const box = el('div', { class: 'listing' });
    const grid = el('table', { class: 'code' });
    if (left !== null && right !== null) {
      box.append(el('p', { class: 'caption', text: describe('module 1', row, 1) + ' | ' + describe('module 2', row, 2) }));
      let changed = 0;
      for (const [i, j, same] of alignedRows(left, right)) {
        changed += same ? 0 : 1;
        grid.append(el('tr', { class: same ? 'same' : 'changed' }, [
          el('td', { class: 'line-number', text: i < 0 ? '' : String(i + 1) }),
          el('td', { class: same ? 'line' : (i < 0 ? 'line filler' : 'line diff-del'), text: i < 0 ? '' : left[i] }),
          el('td', { class: 'line-number', text: j < 0 ? '' : String(j + 1) }),
          el('td', { class: same ? 'line' : (j < 0 ? 'line filler' : 'line diff-ins'), text: j < 0 ? '' : right[j] }),
        ]));
      }
      box.append(el('p', { class: 'caption', text: changed === 0 ? 'the masked listings are equal' : changed + ' lines differ' }));
    } else {
      const lines = left !== null ? left : right;
      box.append(el('p', { class: 'caption', text: left !== null ? describe('module 1', row, 1) : describe('module 2', row, 2) }));
      lines.forEach((line, i) => {
        grid.append(el('tr', {}, [el('td', { class: 'line-number', text: String(i + 1) }), el('td', { class: 'line', text: line })]));
      });
    }
    box.append(grid);
    return box;
  }

  // ----- page -----

  const search = el('input', {
    type: 'search',
    id: 'search',
    placeholder: 'search RVAs and comments',
    'aria-label': 'search RVAs and comments',
    oninput: () => {
      state.query = search.value.trim().toLowerCase();
      for (const view of state.views) {
        view.shown = null;
        view.page = 0;
      }
      render();
    },
  });
  const note = data.lines === undefined ? [] : [el('p', {
    class: 'hint',
    text: data.listings_of_matched
      ? 'Click a row to read its listings (masked) side by side, differing lines highlighted.'
      : 'Click a levenshtein or unmatched row to read its listing (masked); matched pairs have equal opcode sequences.',
  })];
  if (data.listing_budget) {
    note.push(el('p', {
      class: 'hint',
      id: 'listing-budget',
      text: 'Listings are in this report for the ' + number(data.listing_budget.listed) + ' most changed of ' +
        number(data.listing_budget.rows) + ' rows. For any other: varbek-diff --listing RVA1 --mode masked FILE1 FILE2',
    }));
  }
  root.append(buildSummary(), el('section', { id: 'lists' }, [el('div', { class: 'toolbar' }, [tabs, search]), ...note, table, pager]));
  render();
})();
