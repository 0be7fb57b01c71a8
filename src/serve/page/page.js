// The operator's page of legctl serve: the legs that need attention first,
// and one leg in full. It speaks only to the API of the service that served
// it, with the operator's token in the Authorization header; the token is
// kept in this tab's sessionStorage and never put in an address. Everything
// the API answers is shown as text (textContent), never parsed as HTML,
// except the timeline, an SVG document the service draws itself.
//
// The list holds one page of rows whatever the size of the fleet: the
// service filters, searches, sorts and pages it. The page then follows the
// service's change feed and asks again only when something changed,
// redrawing only the rows whose change counter moved.
'use strict';

const POLL_MS = 2000;
const STALE_MS = 6000;
const SEARCH_DELAY_MS = 120;
const PAGE_ROWS = 100;
const BONDS_SHOWN = 12;
const TOKEN_KEY = 'legctl.token';
// The overall states, most severe first: the order of the default sort.
const SEVERITY = ['down', 'flapping', 'warn', 'not monitored', 'testing', 'up'];
const SORT_KEYS = new Set(['severity', 'id', 'text', 'bond', 'type', 'reported']);
// The members of a leg's document that are its live state, not fields.
const LIVE_MEMBERS = new Set(['text', 'type', 'is_enabled', 'is_up', 'in_bond', 'overall_state', 'speed_state',
  'encryption_state', 'is_tunnel_bypassing', 'allow_local_web_server_access', 'bonder_status', 'aggregator_status']);
// Fields that a change through the API never sets.
const FIXED_FIELDS = new Set(['id', 'bond', 'tunnel_port']);
// The words that make a field a secret, as legctl names them: the page
// shows them masked and offers no form for them (legctl leg update
// --secret-file sets them without a value in sight).
const SECRET_WORDS = new Set(['pin', 'puk', 'password', 'passwd', 'secret']);
const KNOWN_STATES = new Set([...SEVERITY, 'ok', 'degraded', 'bad']);
const ISO_TIME = /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?(Z|[+-]\d\d:\d\d)$/;

const $ = (selector) => document.querySelector(selector);

const page = {
  token: sessionStorage.getItem(TOKEN_KEY),
  scope: null,
  staleReportSeconds: 600,  // from the service's settings
  lastAnswer: null,  // Date of the service's last answer
  failure: null,     // why the last poll failed, or null
  change: null,      // the change counter the list on screen reflects
  fleet: null,       // the summary of every leg: counts per state and bonds
  total: null,       // legs that the filters keep
  query: null,       // the list's filters and sort, as in the address
  cursors: [null],   // the cursor of each page up to the one shown
  next: null,        // the cursor of the following page, or null
  rows: new Map(),   // leg id -> its <tr>, of the rows on screen only
  known: new Map(),  // leg id -> its row of the list, of the rows on screen only
  etags: new Map(),  // address -> {etag, payload}, of the last answers only
  legId: null,       // the leg shown, or null for the list
  listHash: '#/',    // the list's address, to go back to
  period: 3600,
  pollTimer: null,
  drawnOnce: false,
};

// --- talking to the service ------------------------------------------------

class ApiError extends Error {
  constructor(status, document) {
    super(document && document.message ? document.message : 'the service answered ' + status);
    this.status = status;
    this.document = document;
  }
}

// The answer to `path`. With `revalidate`, the last answer's ETag goes with
// the request, and a 304 gives that answer again without a body.
async function api(path, options = {}) {
  const headers = {Authorization: 'Bearer ' + page.token};
  if (options.body !== undefined) headers['Content-Type'] = 'application/json';
  const kept = options.revalidate ? page.etags.get(path) : undefined;
  if (kept) headers['If-None-Match'] = kept.etag;
  const response = await fetch(path, {
    method: options.method || 'GET', headers, body: options.body, cache: 'no-store', credentials: 'omit',
    redirect: 'error', referrerPolicy: 'no-referrer',
  });
  page.lastAnswer = new Date();
  if (response.status === 304 && kept) return kept.payload;
  const type = response.headers.get('Content-Type') || '';
  const payload = type.startsWith('application/json') ? await response.json() : await response.text();
  if (response.status === 401 && page.token) signOut('The token is no longer valid; sign in again.');
  if (!response.ok) throw new ApiError(response.status, typeof payload === 'object' ? payload : null);
  const etag = response.headers.get('ETag');
  if (options.revalidate && etag) page.etags.set(path, {etag, payload});
  return payload;
}

// --- small helpers ---------------------------------------------------------

function element(tag, attributes = {}, ...children) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes)) {
    if (name === 'class') node.className = value;
    else node.setAttribute(name, value);
  }
  for (const child of children) node.append(child instanceof Node ? child : String(child));
  return node;
}

// Sets what differs only: setting a value equal to the one shown still
// counts as a change of the document.
function setProperty(node, name, value) {
  if (node[name] !== value) node[name] = value;
}

function stateClass(word) {
  return KNOWN_STATES.has(word) ? 'state state-' + word.replace(/ /g, '-') : 'state';
}

function stateBadge(state) {
  const word = state == null ? 'unknown' : String(state);
  return element('span', {class: stateClass(word)}, word);
}

function ageText(seconds) {
  if (seconds == null) return 'never';
  if (seconds < 0) seconds = 0;
  if (seconds < 90) return Math.round(seconds) + ' s ago';
  if (seconds < 5400) return Math.round(seconds / 60) + ' min ago';
  if (seconds < 172800) return Math.round(seconds / 3600) + ' h ago';
  return Math.round(seconds / 86400) + ' d ago';
}

// A coarser age, for the rows: it changes at most once a minute, so that
// the rows are not redrawn for the clock's sake.
function rowAgeText(seconds) {
  return seconds < 60 ? 'under a minute ago' : ageText(Math.max(seconds, 90));
}

// The one time format of the page: ISO-8601 in UTC, to the second.
function isoText(date) {
  return date.toISOString().replace(/\.\d+Z$/, 'Z');
}

// "2026-12-24T10:00:00Z, 5 min ago"
function timeWithAge(timestamp) {
  const date = new Date(timestamp);
  if (Number.isNaN(date.getTime())) return String(timestamp);
  return isoText(date) + ', ' + ageText((Date.now() - date.getTime()) / 1000);
}

function isSecretName(name) {
  return name.split('_').some((word) => SECRET_WORDS.has(word));
}

function plainObject(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

function scalarText(value) {
  if (value === null || value === undefined) return '—';
  if (typeof value === 'string' && ISO_TIME.test(value)) return timeWithAge(value);
  return String(value);
}

// A value as the page shows it: an object as a table of its members, a
// list as its items, a time with its age.
function valueNode(value) {
  if (plainObject(value)) {
    const entries = Object.entries(value);
    if (!entries.length) return document.createTextNode('—');
    return element('table', {class: 'pairs nested'}, element('tbody', {}, ...entries.map(([name, member]) =>
      element('tr', {}, element('th', {scope: 'row'}, name), element('td', {}, valueNode(member))))));
  }
  if (Array.isArray(value)) {
    if (value.every((item) => !plainObject(item) && !Array.isArray(item))) {
      return document.createTextNode(value.length ? value.map(scalarText).join(', ') : '—');
    }
    return element('ol', {class: 'items'}, ...value.map((item) => element('li', {}, valueNode(item))));
  }
  return document.createTextNode(scalarText(value));
}

function valueText(value) {
  if (value !== null && typeof value === 'object') return JSON.stringify(value);
  return scalarText(value);
}

// --- signing in and out ----------------------------------------------------

async function signIn(token) {
  page.token = token;
  const who = await api('/v1/token');
  if (who.scope !== 'read' && who.scope !== 'write') {
    page.token = null;
    throw new Error('A ' + who.scope + ' token cannot read legs; use an operator token (read or write).');
  }
  const settings = await api('/v1/settings');
  page.staleReportSeconds = settings.stale_report_seconds;
  page.scope = who.scope;
  sessionStorage.setItem(TOKEN_KEY, token);
  $('#who').textContent = 'Token ' + who.id + ' (' + who.scope + ')';
  $('#sign-out').hidden = false;
  $('#sign-in').hidden = true;
  route();
  startPolling();
}

function signOut(message = '') {
  clearTimeout(page.pollTimer);
  page.token = null;
  page.scope = null;
  page.change = null;
  page.fleet = null;
  page.query = null;
  forgetRows();
  page.etags.clear();
  $('#counts').replaceChildren();
  $('#bonds').replaceChildren();
  sessionStorage.removeItem(TOKEN_KEY);
  $('#who').textContent = '';
  $('#sign-out').hidden = true;
  $('#list').hidden = true;
  $('#leg').hidden = true;
  $('#sign-in').hidden = false;
  $('#sign-in-error').textContent = message;
  setStatus('Signed out', false);
  $('#token').focus();
}

function setUpSignIn() {
  $('#sign-in-form').addEventListener('submit', async (event) => {
    event.preventDefault();
    const input = $('#token');
    $('#sign-in-error').textContent = '';
    try {
      await signIn(input.value.trim());
      input.value = '';
    } catch (error) {
      page.token = null;
      $('#sign-in-error').textContent = error instanceof ApiError && error.status === 401
        ? 'This token is not valid (unknown or revoked).' : error.message;
    }
  });
  $('#sign-out').addEventListener('click', () => signOut());
}

// --- the status line -------------------------------------------------------

function setStatus(text, bad) {
  const status = $('#status');
  if (status.textContent !== text) status.textContent = text;
  status.classList.toggle('bad', bad);
}

// Whether the data is fresh is whether the service has answered lately:
// the page's own work is never counted against it.
function showFreshness() {
  if (!page.token) return;
  if (!page.lastAnswer) {
    setStatus(page.failure ? 'Cannot reach the service (' + page.failure + ')' : 'Loading…', Boolean(page.failure));
    return;
  }
  const age = Date.now() - page.lastAnswer.getTime();
  const since = 'last answer ' + isoText(page.lastAnswer) + ', ' + ageText(age / 1000);
  if (page.failure === 'no answer') setStatus('Cannot reach the service; ' + since, true);
  else if (page.failure) setStatus('The service cannot answer (' + page.failure + '); ' + since, true);
  else if (age > STALE_MS) setStatus('No answer from the service lately: ' + since, true);
  else setStatus('Up to date: ' + since, false);
}

// --- polling ---------------------------------------------------------------

function startPolling() {
  clearTimeout(page.pollTimer);
  page.pollTimer = setTimeout(poll, POLL_MS);
}

// Asks the change feed what changed since the list on screen; only when
// something did are the list and the counts asked for again.
async function followChanges() {
  if (page.change === null) {
    await loadList();
    return;
  }
  const changes = await api('/v1/changes?since=' + page.change);
  if (changes.change !== page.change || changes.legs.length || changes.more) await loadList();
}

async function poll() {
  try {
    if (page.query !== null) await followChanges();
    if (page.legId !== null) {
      await refreshLeg().catch((error) => {
        if (!(error instanceof ApiError)) throw error;
        showLegError(error);
      });
    }
    page.failure = null;
  } catch (error) {
    page.failure = error instanceof ApiError ? error.message : 'no answer';
  }
  showFreshness();
  if (page.token) page.pollTimer = setTimeout(poll, POLL_MS);
}

// --- the list's address ----------------------------------------------------

// The filters and sort of the list, from an address like
// "#/?state=down&bond=3&q=eth&sort=severity&order=asc".
function queryOf(hash) {
  const parameters = new URLSearchParams(hash.replace(/^#\/?\??/, ''));
  const state = parameters.get('state') || '';
  const sort = parameters.get('sort') || 'severity';
  return {
    state: state === 'problems' || SEVERITY.includes(state) ? state : '',
    bond: /^\d+$/.test(parameters.get('bond') || '') ? parameters.get('bond') : '',
    q: parameters.get('q') || '',
    sort: SORT_KEYS.has(sort) ? sort : 'severity',
    order: parameters.get('order') === 'desc' ? 'desc' : 'asc',
  };
}

function hashOf(query) {
  const parameters = new URLSearchParams();
  for (const key of ['state', 'bond', 'q']) if (query[key]) parameters.set(key, query[key]);
  if (query.sort !== 'severity') parameters.set('sort', query.sort);
  if (query.order !== 'asc') parameters.set('order', query.order);
  const text = parameters.toString();
  return text ? '#/?' + text : '#/';
}

// The service's parameters of `query`: the filters, then the sort.
function filterParameters(query) {
  const parameters = new URLSearchParams();
  if (query.state === 'problems') parameters.set('problems', 'true');
  else if (query.state) parameters.set('state', query.state);
  if (query.bond) parameters.set('bond', query.bond);
  if (query.q.trim()) parameters.set('q', query.q.trim());
  return parameters;
}

function filtered(query) {
  return filterParameters(query).toString() !== '';
}

// Shows the list of `query`: a new query starts again at its first page.
function changeQuery(query, {replace = false} = {}) {
  const hash = hashOf(query);
  if (replace) history.replaceState(null, '', hash);
  else if (location.hash !== hash) history.pushState(null, '', hash);
  showList();
}

// --- the list of legs ------------------------------------------------------

function forgetRows() {
  page.rows.clear();
  page.known.clear();
  $('#legs tbody').replaceChildren();
}

async function loadList() {
  const query = page.query;
  const filters = filterParameters(query);
  const list = new URLSearchParams(filters);
  list.set('sort', query.sort);
  list.set('order', query.order);
  list.set('limit', String(PAGE_ROWS));
  const after = page.cursors[page.cursors.length - 1];
  if (after !== null) list.set('after', after);
  const asked = ['/v1/legs?' + list, '/v1/legs/summary'];
  if (filtered(query)) asked.push('/v1/legs/summary?' + filters);
  const [answer, fleet, chosen] = await Promise.all(asked.map((path) => api(path, {revalidate: true})));
  for (const path of page.etags.keys()) if (!asked.includes(path)) page.etags.delete(path);
  if (query !== page.query) return;  // the operator asked for another list meanwhile
  page.change = answer.change;
  page.next = answer.next;
  page.fleet = fleet;
  page.total = (chosen || fleet).total;
  drawCounts();
  drawBonds();
  drawRows(answer.legs);
  drawPosition(answer.legs.length);
}

function drawCounts() {
  const target = $('#counts');
  const shown = SEVERITY.filter((state) => page.fleet.counts[state] || state === 'down');
  const signature = shown.map((state) => state + page.fleet.counts[state]).join() + page.fleet.total;
  if (target.dataset.shown === signature) return;
  target.dataset.shown = signature;
  target.replaceChildren(...shown.map((state) => element('a', {href: hashOf({...queryOf(''), state}),
    class: stateClass(state), 'data-state': state}, (page.fleet.counts[state] || 0).toLocaleString('en') + ' ' + state)),
  element('span', {class: 'total'}, 'of ' + page.fleet.total.toLocaleString('en') + ' legs'));
}

// The bonds that are not all up, worst first: an outage (every leg down)
// first of all, as one line.
function drawBonds() {
  const target = $('#bonds');
  const rank = (bond) => [bond.outage ? 0 : 1, SEVERITY.indexOf(bond.state)];
  const troubled = page.fleet.bonds.filter((bond) => bond.state !== 'up').sort((a, b) => {
    const [x, y] = [rank(a), rank(b)];
    return x[0] - y[0] || x[1] - y[1] || String(a.name).localeCompare(String(b.name), undefined, {numeric: true});
  });
  const shown = troubled.slice(0, BONDS_SHOWN);
  const signature = JSON.stringify([shown, troubled.length]);
  if (target.dataset.shown === signature) return;
  target.dataset.shown = signature;
  target.hidden = !troubled.length;
  const lines = shown.map((bond) => {
    const problems = SEVERITY.filter((state) => state !== 'up' && bond.counts[state])
      .map((state) => bond.counts[state] + ' ' + state).join(', ');
    const what = bond.outage ? 'outage: all ' + bond.legs + ' legs down' : problems + ' of ' + bond.legs + ' legs';
    const button = element('button', {type: 'button', class: 'bond' + (bond.outage ? ' outage' : ''),
      'data-bond': String(bond.id)}, stateBadge(bond.outage ? 'down' : bond.state), ' ',
    element('strong', {}, bond.name || 'bond ' + bond.id), ' ' + what);
    button.addEventListener('click', () => changeQuery({...page.query, bond: String(bond.id)}));
    return element('li', {}, button);
  });
  const more = troubled.length > shown.length ? [element('li', {class: 'hint'},
    'and ' + (troubled.length - shown.length) + ' more bonds with problems')] : [];
  target.replaceChildren(element('h2', {}, 'Bonds with problems'), element('ul', {}, ...lines, ...more));
}

function drawPosition(count) {
  const first = (page.cursors.length - 1) * PAGE_ROWS;
  const total = page.total.toLocaleString('en');
  const text = count ? 'Legs ' + (first + 1).toLocaleString('en') + '–' + (first + count).toLocaleString('en') +
    ' of ' + total : (page.total ? 'No more legs' : 'No leg matches');
  setProperty($('#count'), 'textContent', text);
  setProperty($('#previous-page'), 'disabled', page.cursors.length === 1);
  setProperty($('#next-page'), 'disabled', page.next === null);
  for (const header of document.querySelectorAll('#legs th[data-key]')) {
    const sort = header.dataset.key === page.query.sort ? (page.query.order === 'desc' ? 'descending' : 'ascending')
      : null;
    if (header.getAttribute('aria-sort') === sort) continue;
    if (sort) header.setAttribute('aria-sort', sort);
    else header.removeAttribute('aria-sort');
  }
  const bond = page.query.bond;
  setProperty($('#bond-filter'), 'hidden', !bond);
  if (bond) {
    const known = page.fleet.bonds.find((entry) => String(entry.id) === bond);
    setProperty($('#bond-filter span'), 'textContent', 'Bond ' + (known ? known.name : bond));
  }
  if (!page.drawnOnce) {
    page.drawnOnce = true;
    performance.mark('legs-drawn');
  }
}

function reportCell(leg) {
  if (!leg.last_reported) return element('span', {class: 'hint'}, 'no report');
  const seconds = (Date.now() - Date.parse(leg.last_reported)) / 1000;
  const time = element('time', {datetime: leg.last_reported, title: leg.last_reported}, rowAgeText(seconds));
  if (seconds <= page.staleReportSeconds) return time;
  return element('span', {class: 'stale'}, time, ' (stale)');
}

// The cells of a row, each with what it shows: a cell is drawn again only
// when what it shows changes.
const CELLS = [
  {label: 'State', show: (leg) => leg.overall_state, draw: (leg) => stateBadge(leg.overall_state)},
  {label: 'Id', show: (leg) => String(leg.id), draw: (leg) => String(leg.id)},
  {label: 'Leg', show: (leg) => leg.text + '\n' + (leg.note || ''), draw: (leg) => {
    const link = element('a', {href: '#/legs/' + leg.id}, leg.text);
    return leg.note ? element('span', {}, link, element('span', {class: 'note'}, leg.note)) : link;
  }},
  {label: 'Reason', show: (leg) => leg.reason || '', draw: (leg) => leg.reason || ''},
  {label: 'Bond', show: (leg) => String(leg.bond_name ?? leg.bond), draw: (leg) => String(leg.bond_name ?? leg.bond)},
  {label: 'Type', show: (leg) => String(leg.type_name ?? leg.type), draw: (leg) => String(leg.type_name ?? leg.type)},
  {label: 'Last report', show: (leg) => reportSignature(leg), draw: reportCell},
];

function reportSignature(leg) {
  if (!leg.last_reported) return '';
  const seconds = (Date.now() - Date.parse(leg.last_reported)) / 1000;
  return leg.last_reported + rowAgeText(seconds) + (seconds > page.staleReportSeconds);
}

function fillRow(row, leg) {
  CELLS.forEach((cell, index) => {
    const target = row.children[index];
    const shown = cell.show(leg);
    if (target.dataset.shown === shown) return;
    target.dataset.shown = shown;
    target.replaceChildren(cell.draw(leg));
  });
  setProperty(row.dataset, 'state', leg.overall_state);
}

function rowOf(leg) {
  let row = page.rows.get(leg.id);
  if (!row) {
    row = element('tr', {'data-leg': String(leg.id)});
    for (const cell of CELLS) row.append(element('td', {'data-label': cell.label}));
    row.addEventListener('click', (event) => {
      if (!event.target.closest('a')) location.hash = '#/legs/' + leg.id;
    });
    page.rows.set(leg.id, row);
  }
  if (page.known.get(leg.id)?.change !== leg.change) fillRow(row, leg);
  page.known.set(leg.id, leg);
  return row;
}

// The rows' ages move on with the clock, not with the service: once in a
// while the cells whose age text moved are drawn again.
function refreshAges() {
  for (const [id, row] of page.rows) fillRow(row, page.known.get(id));
}

// Puts the rows of `legs` on screen in their order, reusing the rows of the
// legs already shown and touching only what differs.
function drawRows(legs) {
  const body = $('#legs tbody');
  const wanted = new Set(legs.map((leg) => leg.id));
  for (const [id, row] of page.rows) {
    if (wanted.has(id)) continue;
    row.remove();
    page.rows.delete(id);
    page.known.delete(id);
  }
  legs.forEach((leg, index) => {
    const row = rowOf(leg);
    if (body.children[index] !== row) body.insertBefore(row, body.children[index] || null);
  });
}

// Shows the list of the address's query, from its first page when the
// query changed.
function showList() {
  const query = queryOf(location.hash);
  page.listHash = hashOf(query);
  $('#back').setAttribute('href', page.listHash);
  const same = page.query && JSON.stringify(page.query) === JSON.stringify(query);
  if (!same) {
    page.query = query;
    page.cursors = [null];
    $('#filter-state').value = query.state;
    if ($('#search').value !== query.q) $('#search').value = query.q;
  }
  $('#leg').hidden = true;
  $('#list').hidden = false;
  if (!same || page.change === null) refreshNow();
}

async function refreshNow() {
  try {
    await loadList();
    page.failure = null;
  } catch (error) {
    page.failure = error instanceof ApiError ? error.message : 'no answer';
  }
  showFreshness();
}

function setUpList() {
  $('#filter-state').addEventListener('change', () => changeQuery({...page.query, state: $('#filter-state').value}));
  let typing = null;
  $('#search').addEventListener('input', () => {
    clearTimeout(typing);
    typing = setTimeout(() => changeQuery({...page.query, q: $('#search').value}, {replace: true}), SEARCH_DELAY_MS);
  });
  $('#bond-filter button').addEventListener('click', () => changeQuery({...page.query, bond: ''}));
  for (const header of document.querySelectorAll('#legs th[data-key]')) {
    header.querySelector('button').addEventListener('click', () => {
      const sort = header.dataset.key;
      const order = page.query.sort === sort && page.query.order === 'asc' ? 'desc' : 'asc';
      changeQuery({...page.query, sort, order});
    });
  }
  $('#next-page').addEventListener('click', () => {
    if (page.next === null) return;
    page.cursors.push(page.next);
    refreshNow();
  });
  $('#previous-page').addEventListener('click', () => {
    if (page.cursors.length === 1) return;
    page.cursors.pop();
    refreshNow();
  });
}

// --- one leg ---------------------------------------------------------------

function definitionList(target, pairs) {
  target.replaceChildren(...pairs.flatMap(([term, value]) => [element('dt', {}, term),
    element('dd', {}, value instanceof Node ? value : valueText(value))]));
}

function drawExplanation(explanation) {
  const target = $('#explanation');
  const verdict = (title, part) => element('p', {}, title + ': ', stateBadge(part.state), ' ',
    element('span', {class: 'rule'}, '— ' + part.rule));
  const parts = [verdict('Overall', explanation.overall_state), verdict('Speed', explanation.speed_state)];
  const speed = explanation.speed_state;
  const compared = ['down_ratio', 'up_ratio', 'warn_cutoff', 'limit_cutoff'].filter((key) => key in speed);
  if (compared.length) {
    parts.push(element('p', {class: 'rule'}, compared.map((key) => key + ' ' + valueText(speed[key])).join(', ')));
  }
  const reports = element('div', {class: 'reports'});
  for (const side of ['bonder', 'aggregator']) {
    const report = explanation.reports[side];
    const box = element('section', {}, element('h4', {}, side === 'bonder' ? 'Bonder' : 'Aggregator'));
    if (!report) {
      box.append(element('p', {}, 'No report'));
    } else {
      const at = report.age_seconds == null ? 'never' : timeWithAge(Date.now() - report.age_seconds * 1000);
      box.append(element('p', {}, report.node + ', last reported ' + at));
      const table = element('table', {class: 'pairs'});
      table.append(element('tr', {}, element('th', {scope: 'col'}, 'Value'), element('th', {scope: 'col'}, 'Read'),
        element('th', {scope: 'col'}, 'Age')));
      for (const [name, read] of Object.entries(report.values)) {
        table.append(element('tr', {}, element('td', {}, name), element('td', {}, valueNode(read.value)),
          element('td', {}, ageText(read.age_seconds))));
      }
      table.append(element('tr', {}, element('td', {}, 'recent_speed'), element('td', {}, valueText(report.recent_speed)),
        element('td', {}, '')));
      box.append(table);
    }
    reports.append(box);
  }
  parts.push(reports);
  target.replaceChildren(...parts);
}

function drawFields(leg) {
  const rows = Object.entries(leg).map(([name, value]) => element('tr', {},
    element('th', {scope: 'row'}, name), element('td', {}, valueNode(value))));
  $('#fields tbody').replaceChildren(...rows);
}

function drawEditForm(leg) {
  const editable = page.scope === 'write';
  $('#edit').hidden = !editable;
  if (!editable) return;
  const select = $('#edit-field');
  const names = Object.keys(leg).filter((name) => !LIVE_MEMBERS.has(name) && !FIXED_FIELDS.has(name) &&
    !isSecretName(name));
  if ([...select.options].map((option) => option.value).join() === names.join()) return;
  select.replaceChildren(...names.map((name) => element('option', {value: name}, name)));
  showCurrentValue();
}

// The JSON value of what was typed for `field`, read like the field's value now.
function typedValue(current, text) {
  if (text === '') return null;
  if (typeof current === 'boolean') return /^(true|yes|on|1)$/i.test(text);
  if (typeof current === 'number' && !Number.isNaN(Number(text))) return Number(text);
  if (current !== null && typeof current === 'object') return JSON.parse(text);
  return text;
}

let shownLeg = null;

// Puts the chosen field's value in the form, to be changed.
function showCurrentValue() {
  const value = shownLeg ? shownLeg[$('#edit-field').value] : '';
  $('#edit-value').value = value === null || value === undefined ? '' : valueText(value);
}

function setUpEditForm() {
  $('#edit-field').addEventListener('change', showCurrentValue);
  $('#edit-form').addEventListener('submit', async (event) => {
    event.preventDefault();
    const field = $('#edit-field').value;
    const result = $('#edit-result');
    result.className = '';
    try {
      const body = {[field]: typedValue(shownLeg ? shownLeg[field] : null, $('#edit-value').value)};
      const leg = await api('/v1/legs/' + page.legId, {method: 'PATCH', body: JSON.stringify(body)});
      result.textContent = 'Saved: ' + field + ' is ' + valueText(leg[field]);
      drawLeg(leg);
    } catch (error) {
      result.className = 'error';
      const reasons = error.document && error.document.fields && error.document.fields[field];
      result.textContent = 'Not saved: ' + (reasons ? reasons.join(' ') : error.message);
    }
  });
}

// The leg's row of the list, for the names of its bond and type.
let shownRow = null;

function drawLeg(leg) {
  shownLeg = leg;
  const row = shownRow && shownRow.id === leg.id ? shownRow : {};
  $('#leg-title').textContent = leg.text;
  $('#leg-state').replaceChildren('State ', stateBadge(leg.overall_state), ' · speed ', stateBadge(leg.speed_state),
    ' · bond ' + valueText(row.bond_name ?? leg.bond) + ' · ' + valueText(row.type_name ?? leg.type));
  drawFields(leg);
  drawEditForm(leg);
}

// Entries of `document`, those in `changes` (its changed part) marked.
function configTree(document, changes) {
  const list = element('div', {class: 'nested'});
  for (const [key, value] of Object.entries(document)) {
    const changed = changes !== null && typeof changes === 'object' && key in changes;
    const entry = element('div', {class: 'entry' + (changed && (value === null || typeof value !== 'object') ? ' changed' : '')},
      element('span', {class: 'key'}, key), ': ');
    if (value !== null && typeof value === 'object') {
      entry.append(configTree(value, changed ? changes[key] : null));
    } else {
      entry.append(valueText(value));
    }
    list.append(entry);
  }
  return list;
}

async function drawConfig(version) {
  const target = $('#config-' + version);
  try {
    const document = await api('/v1/legs/' + page.legId + '/config?version=' + version);
    let changes = null;
    let note = '';
    try {
      changes = await api('/v1/legs/' + page.legId + '/config?version=' + version + '&diff=true');
    } catch (error) {
      if (!(error instanceof ApiError)) throw error;
      note = 'No change set: ' + error.message;
    }
    target.replaceChildren(...(note ? [element('p', {class: 'hint'}, note)] : []), configTree(document, changes));
  } catch (error) {
    target.replaceChildren(element('p', {class: 'error'}, 'Cannot show it: ' + error.message));
  }
}

async function drawHistory() {
  const target = $('#history');
  for (const button of document.querySelectorAll('.periods button')) {
    button.setAttribute('aria-pressed', String(Number(button.dataset.period) === page.period));
  }
  const start = Math.floor(Date.now() / 1000) - page.period;
  try {
    const text = await api('/v1/legs/' + page.legId + '/history?format=svg&start=' + start);
    const svg = new DOMParser().parseFromString(text, 'image/svg+xml').documentElement;
    if (svg.nodeName !== 'svg') throw new Error('the timeline could not be read');
    for (const script of svg.querySelectorAll('script, foreignObject')) script.remove();
    svg.setAttribute('role', 'img');
    target.replaceChildren(document.importNode(svg, true));
  } catch (error) {
    target.replaceChildren(element('p', {class: 'error'}, 'No history: ' + error.message));
  }
}

async function drawHealth() {
  try {
    const health = await api('/v1/legs/' + page.legId + '/health');
    const tuning = health.latest_tuning;
    definitionList($('#health'), [
      ['Severe packet reordering', health.severe_packet_reordering === null ? 'unknown' : health.severe_packet_reordering ? 'yes' : 'no'],
      ['Tuner status', health.active_tuner_status === null ? 'none active' : health.active_tuner_status],
      ['Latest tuning', tuning ? Object.entries(tuning).map(([key, value]) => key + ' ' + valueText(value)).join(', ') : 'none'],
    ]);
  } catch (error) {
    definitionList($('#health'), [['Health', 'Cannot show it: ' + error.message]]);
  }
}

function showLegError(error) {
  $('#leg-title').textContent = 'Leg ' + page.legId + ': ' + error.message;
}

async function refreshLeg() {
  const id = page.legId;
  const [leg, explanation] = await Promise.all([api('/v1/legs/' + id), api('/v1/legs/' + id + '/explanation')]);
  if (id !== page.legId) return;
  drawLeg(leg);
  drawExplanation(explanation);
}

// The row of leg `id` in the list: the smallest id whose digits hold
// those of `id` is `id` itself.
async function rowOfLeg(id) {
  const answer = await api('/v1/legs?q=' + id + '&sort=id&order=asc&limit=1');
  return answer.legs.find((row) => row.id === id) || null;
}

async function openLeg(id) {
  page.legId = id;
  $('#list').hidden = true;
  $('#leg').hidden = false;
  $('#edit-result').textContent = '';
  $('#leg-title').textContent = 'Leg ' + id;
  try {
    const [row] = await Promise.all([rowOfLeg(id).catch(() => null), refreshLeg()]);
    shownRow = row;
    if (shownLeg && shownLeg.id === id) drawLeg(shownLeg);
    $('#leg-title').focus();
  } catch (error) {
    showLegError(error);
    return;
  }
  await Promise.all([drawHistory(), drawHealth(), drawConfig(1), drawConfig(2)]);
}

function setUpLeg() {
  for (const button of document.querySelectorAll('.periods button')) {
    button.addEventListener('click', () => {
      page.period = Number(button.dataset.period);
      drawHistory();
    });
  }
  setUpEditForm();
}

// --- which view ------------------------------------------------------------

function route() {
  if (!page.token || !page.scope) return;
  const match = /^#\/legs\/(\d+)$/.exec(location.hash);
  if (match) {
    if (page.legId !== Number(match[1]) || $('#leg').hidden) openLeg(Number(match[1]));
    return;
  }
  page.legId = null;
  showList();
}

async function start() {
  setUpSignIn();
  setUpList();
  setUpLeg();
  window.addEventListener('hashchange', route);
  window.addEventListener('popstate', route);
  setInterval(showFreshness, 1000);
  setInterval(refreshAges, 20000);
  if (!page.token) {
    signOut();
    return;
  }
  resumeSession();
}

// Signs in again with the tab's token after a reload; while the service
// cannot be reached, it keeps the token and tries again.
async function resumeSession() {
  const token = page.token;
  try {
    await signIn(token);
  } catch (error) {
    if (error instanceof ApiError) {
      signOut(error.status === 401 ? 'This token is not valid (unknown or revoked).' : 'Cannot sign in: ' + error.message);
      return;
    }
    page.token = token;
    setStatus('Cannot reach the service; trying again', true);
    setTimeout(resumeSession, POLL_MS);
  }
}

start();
