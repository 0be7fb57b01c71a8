// The operator's page of legctl serve: every leg at a glance, and one leg in
// full. It speaks only to the API of the service that served it, with the
// operator's token in the Authorization header; the token is kept in this
// tab's sessionStorage and never put in an address. Everything the API
// answers is shown as text (textContent), never parsed as HTML, except the
// timeline, an SVG document the service draws itself.
'use strict';

const POLL_MS = 2000;
const STALE_MS = 6000;
const TOKEN_KEY = 'legctl.token';
// The members of a leg's document that are its live state, not fields.
const LIVE_MEMBERS = new Set(['text', 'type', 'is_enabled', 'is_up', 'in_bond', 'overall_state', 'speed_state',
  'encryption_state', 'is_tunnel_bypassing', 'allow_local_web_server_access', 'bonder_status', 'aggregator_status']);
// Fields that a change through the API never sets.
const FIXED_FIELDS = new Set(['id', 'bond', 'tunnel_port']);
// The words that make a field a secret, as legctl names them: the page
// shows them masked and offers no form for them (legctl leg update
// --secret-file sets them without a value in sight).
const SECRET_WORDS = new Set(['pin', 'puk', 'password', 'passwd', 'secret']);
const KNOWN_STATES = new Set(['up', 'ok', 'warn', 'down', 'flapping', 'testing']);

const $ = (selector) => document.querySelector(selector);

const page = {
  token: sessionStorage.getItem(TOKEN_KEY),
  scope: null,
  legs: [],
  lastUpdate: null,  // Date of the last list answered
  failure: null,     // why the last poll failed, or null
  sort: {key: 'id', descending: false},
  rows: new Map(),   // leg id -> its <tr>
  legId: null,       // the leg shown, or null for the list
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

async function api(path, options = {}) {
  const headers = {Authorization: 'Bearer ' + page.token};
  if (options.body !== undefined) headers['Content-Type'] = 'application/json';
  const response = await fetch(path, {
    method: options.method || 'GET', headers, body: options.body, cache: 'no-store', credentials: 'omit',
    redirect: 'error', referrerPolicy: 'no-referrer',
  });
  const type = response.headers.get('Content-Type') || '';
  const payload = type.startsWith('application/json') ? await response.json() : await response.text();
  if (response.status === 401 && page.token) signOut('The token is no longer valid; sign in again.');
  if (!response.ok) throw new ApiError(response.status, typeof payload === 'object' ? payload : null);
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

function stateBadge(state) {
  const word = state == null ? 'unknown' : String(state);
  const known = KNOWN_STATES.has(word) ? ' state-' + word : '';
  return element('span', {class: 'state' + known}, word);
}

function ageText(seconds) {
  if (seconds == null) return 'never';
  if (seconds < 0) seconds = 0;
  if (seconds < 90) return Math.round(seconds) + ' s ago';
  if (seconds < 5400) return Math.round(seconds / 60) + ' min ago';
  if (seconds < 172800) return Math.round(seconds / 3600) + ' h ago';
  return Math.round(seconds / 86400) + ' d ago';
}

function ageOf(timestamp) {
  return timestamp ? (Date.now() - Date.parse(timestamp)) / 1000 : null;
}

function valueText(value) {
  if (value === null || value === undefined) return '—';
  if (typeof value === 'object') return JSON.stringify(value);
  return String(value);
}

function isSecretName(name) {
  return name.split('_').some((word) => SECRET_WORDS.has(word));
}

function timeText(date) {
  return date.toLocaleTimeString([], {hour: '2-digit', minute: '2-digit', second: '2-digit'});
}

// --- signing in and out ----------------------------------------------------

async function signIn(token) {
  page.token = token;
  const who = await api('/v1/token');
  if (who.scope !== 'read' && who.scope !== 'write') {
    page.token = null;
    throw new Error('A ' + who.scope + ' token cannot read legs; use an operator token (read or write).');
  }
  page.scope = who.scope;
  sessionStorage.setItem(TOKEN_KEY, token);
  $('#who').textContent = 'Token ' + who.id + ' (' + who.scope + ')';
  $('#sign-out').hidden = false;
  $('#sign-in').hidden = true;
  startPolling();
  route();
}

function signOut(message = '') {
  clearTimeout(page.pollTimer);
  page.token = null;
  page.scope = null;
  page.legs = [];
  page.rows.clear();
  $('#legs tbody').replaceChildren();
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
  status.textContent = text;
  status.classList.toggle('bad', bad);
}

function showFreshness() {
  if (!page.token) return;
  if (!page.lastUpdate) {
    setStatus(page.failure ? 'Cannot reach the service (' + page.failure + ')' : 'Loading…', Boolean(page.failure));
    return;
  }
  const age = Date.now() - page.lastUpdate.getTime();
  const since = 'data from ' + timeText(page.lastUpdate) + ', ' + ageText(age / 1000);
  if (page.failure === 'no answer') setStatus('Cannot reach the service; ' + since, true);
  else if (page.failure) setStatus('The service cannot answer (' + page.failure + '); ' + since, true);
  else if (age > STALE_MS) setStatus('The data is stale: ' + since, true);
  else setStatus('Up to date: ' + since + ' · ' + page.legs.length + ' legs', false);
}

// --- polling ---------------------------------------------------------------

function startPolling() {
  clearTimeout(page.pollTimer);
  poll();
}

async function poll() {
  try {
    const legs = await api('/v1/legs');
    page.legs = legs;
    page.lastUpdate = new Date();
    page.failure = null;
    drawList();
  } catch (error) {
    page.failure = error instanceof ApiError ? error.message : 'no answer';
  }
  if (page.legId !== null && !page.failure) await refreshLeg().catch(showLegError);
  showFreshness();
  if (page.token) page.pollTimer = setTimeout(poll, POLL_MS);
}

// --- the list of legs ------------------------------------------------------

const COLUMNS = [
  {key: 'id', label: 'Id'}, {key: 'overall_state', label: 'State'}, {key: 'bond', label: 'Bond'},
  {key: 'type', label: 'Type'}, {key: 'text', label: 'Leg'},
  {key: 'bonder_reported', label: 'Bonder report'}, {key: 'aggregator_reported', label: 'Aggregator report'},
];

function filledChoices(select, values, label) {
  const chosen = select.value;
  const wanted = ['', ...[...values].sort((a, b) => String(a).localeCompare(String(b), undefined, {numeric: true}))];
  const current = [...select.options].map((option) => option.value);
  if (current.join('\n') === wanted.map(String).join('\n')) return;
  select.replaceChildren(...wanted.map((value) => element('option', {value: String(value)},
    value === '' ? 'all' : label(value))));
  select.value = wanted.map(String).includes(chosen) ? chosen : '';
}

function updateFilters() {
  const seen = (key) => new Set(page.legs.map((leg) => leg[key]).filter((value) => value !== null));
  filledChoices($('#filter-state'), seen('overall_state'), (state) => state);
  filledChoices($('#filter-bond'), seen('bond'), (bond) => 'bond ' + bond);
  filledChoices($('#filter-space'), seen('space'), (space) => 'space ' + space);
}

function shownLegs() {
  const state = $('#filter-state').value;
  const bond = $('#filter-bond').value;
  const space = $('#filter-space').value;
  const words = $('#search').value.trim().toLowerCase().split(/\s+/).filter(Boolean);
  const kept = page.legs.filter((leg) => {
    if (state && leg.overall_state !== state) return false;
    if (bond && String(leg.bond) !== bond) return false;
    if (space && String(leg.space) !== space) return false;
    const haystack = [leg.id, leg.text, leg.type, leg.overall_state, leg.link_mode].join(' ').toLowerCase();
    return words.every((word) => haystack.includes(word));
  });
  const {key, descending} = page.sort;
  const rank = (leg) => {
    const value = leg[key];
    if (key.endsWith('_reported')) return value ? Date.parse(value) : -Infinity;
    return value === null || value === undefined ? '' : value;
  };
  kept.sort((a, b) => {
    const x = rank(a);
    const y = rank(b);
    const order = typeof x === 'number' && typeof y === 'number' ? x - y
      : String(x).localeCompare(String(y), undefined, {numeric: true});
    return (descending ? -order : order) || a.id - b.id;
  });
  return kept;
}

function rowOf(leg) {
  let row = page.rows.get(leg.id);
  if (!row) {
    row = element('tr', {'data-leg': String(leg.id)});
    for (const column of COLUMNS) row.append(element('td', {'data-label': column.label, 'data-key': column.key}));
    row.addEventListener('click', (event) => {
      if (!event.target.closest('a')) location.hash = '#/legs/' + leg.id;
    });
    page.rows.set(leg.id, row);
  }
  const cells = row.children;
  const fill = (index, signature, draw) => {
    if (cells[index].dataset.shown === signature) return;
    cells[index].dataset.shown = signature;
    cells[index].replaceChildren(draw());
  };
  fill(0, String(leg.id), () => String(leg.id));
  fill(1, String(leg.overall_state), () => stateBadge(leg.overall_state));
  fill(2, String(leg.bond), () => valueText(leg.bond));
  fill(3, String(leg.type), () => valueText(leg.type));
  fill(4, leg.text, () => element('a', {href: '#/legs/' + leg.id}, leg.text));
  for (const [index, key] of [[5, 'bonder_reported'], [6, 'aggregator_reported']]) {
    const age = ageText(ageOf(leg[key]));
    fill(index, age, () => leg[key] ? element('time', {datetime: leg[key], title: leg[key]}, age) : 'no report');
  }
  row.dataset.state = leg.overall_state;
  return row;
}

function drawList() {
  updateFilters();
  const legs = shownLegs();
  const present = new Set(page.legs.map((leg) => leg.id));
  for (const id of page.rows.keys()) if (!present.has(id)) page.rows.delete(id);
  $('#legs tbody').replaceChildren(...legs.map(rowOf));
  $('#count').textContent = legs.length === page.legs.length ? page.legs.length + ' legs'
    : legs.length + ' of ' + page.legs.length + ' legs';
  for (const header of document.querySelectorAll('#legs th')) {
    const sorted = header.dataset.key === page.sort.key;
    if (sorted) header.setAttribute('aria-sort', page.sort.descending ? 'descending' : 'ascending');
    else header.removeAttribute('aria-sort');
  }
  if (!page.drawnOnce) {
    page.drawnOnce = true;
    performance.mark('legs-drawn');
  }
}

function setUpList() {
  for (const id of ['#filter-state', '#filter-bond', '#filter-space']) $(id).addEventListener('change', drawList);
  $('#search').addEventListener('input', drawList);
  for (const header of document.querySelectorAll('#legs th')) {
    header.querySelector('button').addEventListener('click', () => {
      const key = header.dataset.key;
      page.sort = {key, descending: page.sort.key === key ? !page.sort.descending : false};
      drawList();
    });
  }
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
      box.append(element('p', {}, report.node + ', last reported ' + ageText(report.age_seconds)));
      const table = element('table', {class: 'pairs'});
      table.append(element('tr', {}, element('th', {scope: 'col'}, 'Value'), element('th', {scope: 'col'}, 'Read'),
        element('th', {scope: 'col'}, 'Age')));
      for (const [name, read] of Object.entries(report.values)) {
        table.append(element('tr', {}, element('td', {}, name), element('td', {}, valueText(read.value)),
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
    element('th', {scope: 'row'}, name), element('td', {}, valueText(value))));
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

function drawLeg(leg) {
  shownLeg = leg;
  $('#leg-title').textContent = leg.text;
  $('#leg-state').replaceChildren('State ', stateBadge(leg.overall_state), ' · speed ', stateBadge(leg.speed_state),
    ' · bond ' + valueText(leg.bond) + ' · ' + valueText(leg.type));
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

async function openLeg(id) {
  page.legId = id;
  $('#list').hidden = true;
  $('#leg').hidden = false;
  $('#edit-result').textContent = '';
  $('#leg-title').textContent = 'Leg ' + id;
  try {
    await refreshLeg();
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
    openLeg(Number(match[1]));
    return;
  }
  page.legId = null;
  $('#leg').hidden = true;
  $('#list').hidden = false;
}

async function start() {
  setUpSignIn();
  setUpList();
  setUpLeg();
  window.addEventListener('hashchange', route);
  setInterval(showFreshness, 1000);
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
