// Runs in a copy of one of qvcmi's pages (the served page forbids scripts; the test
// loads a copy from a file, with axe-core before this script). It measures the page as
// laid out, runs axe-core's WCAG 2.1 A and AA rules, and writes what it found into the
// page as JSON (a <pre id="qv-checks">), for Chromium's --dump-dom to hand over.
(function () {
  'use strict';
  const found = {
    title: document.title,
    width: document.documentElement.scrollWidth,
    viewport: window.innerWidth,
    // Cells other than free text must wrap between words only.
    cellsBreakingWords: [...document.querySelectorAll('td')]
      .filter((td) => !td.classList.contains('free') &&
                      getComputedStyle(td).overflowWrap === 'anywhere').length,
    tables: [...document.querySelectorAll('table')].map((table) => ({
      caption: table.caption ? table.caption.textContent.trim() : '',
      headings: table.querySelectorAll('th').length,
      unscoped: [...table.querySelectorAll('th')].filter((th) => !th.getAttribute('scope')).length,
    })),
    links: [...document.querySelectorAll('a')].map((a) => a.textContent.replace(/\s+/g, ' ').trim()),
    scrollBoxes: [...document.querySelectorAll('pre.box')].map((box) => ({
      name: box.getAttribute('aria-label') || '',
      focusable: box.tabIndex >= 0,
      cropped: getComputedStyle(box).overflow === 'hidden',
    })),
    print: '',
  };
  for (const sheet of document.styleSheets) {
    for (const rule of sheet.cssRules) {
      if (rule.media && rule.media.mediaText === 'print') found.print += rule.cssText;
    }
  }
  const write = () => {
    const pre = document.createElement('pre');
    pre.id = 'qv-checks';
    pre.textContent = JSON.stringify(found);
    document.body.appendChild(pre);
  };
  axe.run(document, {
    runOnly: {type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa']},
    resultTypes: ['violations'],
  }).then((results) => {
    found.violations = results.violations.map((v) => ({
      id: v.id,
      help: v.help,
      nodes: v.nodes.slice(0, 5).map((node) => node.target.join(' ')),
    }));
    write();
  }, (error) => {
    found.error = String(error);
    write();
  });
})();
