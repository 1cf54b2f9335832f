// The Vorel engine's page: the design editor, the library, the welcome page with its check of
// this computer, the settings and the live session page, chosen by the address
// (/org/local/...). ES modules, no build step. Inside the Vorel window it talks to the
// shell through window.ipc and hears from it through "vorel-shell" events.

import { el, api, showStatus, requests, designPath, postToShell, isTextField } from './dom.js';
import { t, setLanguage } from './texts.js';
import { Editor } from './editor/editor.js';
import { command, keyDown, keyUp } from './editor/actions.js';
import { AssetsPanel, folderAnswered } from './editor/panels/assets.js';
import { PhotosPanel } from './editor/panels/photos.js';
import { askConfirm, askText, dialogOpen } from './dialogs.js';
import { ViewMemory } from './editor/view_memory.js';
import { joinSessionId } from './editor/share.js';

const state = {
  settings: { lang: 'en', autoUpdate: true },
  lastUpdate: null,
  editor: null,
  memory: new ViewMemory(safeStorage()),
  get busy() { return requests.count; },
};
// The shell's tests read the page's count of requests under way as state.busy.
window.state = state;

// localStorage may be switched off (or throw on access) in a browser's private mode.
function safeStorage() {
  try { return window.localStorage; } catch (_) { return null; }
}

// ---- Views -------------------------------------------------------------------------------

function editorView(params) {
  const id = params.get('design');
  if (id) return openEditor(id, false);
  // The Editor tab (and the app's start) comes back to the design that was open last.
  const last = state.memory.lastDesign();
  if (last) {
    window.history.replaceState(null, '', `/?design=${encodeURIComponent(last)}`);
    return openEditor(last, false, { remembered: true });
  }
  const engine = el('p', { id: 'engine-status', class: 'status', text: t('loading') });
  const designs = el('p', { class: 'muted' });
  (async () => {
    try {
      await api('GET', '/health');
      engine.textContent = t('engineRunning', { host: window.location.host });
      designs.textContent = t('designCount', { count: designList(await api('GET', '/api/designs')).length });
    } catch (error) {
      showStatus(engine, t('engineDown', { error: error.message }), true);
    }
  })();
  return [
    el('h1', { text: t('editorTitle') }),
    el('section', { class: 'panel canvas-placeholder', id: 'canvas' },
      el('p', { class: 'muted' }, t('editorPlaceholder'), ' ',
        el('a', { href: '/org/local/library', text: t('openLibrary') }))),
    new PhotosPanel(null).root,
    el('section', { class: 'panel' }, el('h2', { text: t('engineStatus') }), engine, designs),
    new AssetsPanel(null).root,
  ];
}

function openEditor(id, live, { remembered = false } = {}) {
  const editor = new Editor(id, { live, memory: state.memory });
  state.editor = editor;
  if (!live) state.memory.rememberDesign(id);
  // A remembered design that was deleted meanwhile is forgotten, and the tab shows its
  // empty page again.
  editor.onMissing = (opening) => {
    state.memory.forgetDesign(id);
    if (opening && remembered && state.editor === editor) {
      window.history.replaceState(null, '', '/');
      render();
    }
  };
  document.getElementById('view').classList.add('wide');
  editor.open();
  // Test builds serve a hook through which tests of the real window follow the editor;
  // other builds have no such file, and the page goes on without it.
  import('./editor/test_hook.js').then((hook) => { if (state.editor === editor) hook.install(editor); }, () => {});
  return [editor.section];
}

// The list answers as an array; older engines wrap it in {designs}.
const designList = (answer) => (Array.isArray(answer) ? answer : (answer && answer.designs) || []);

// Sizes a new design often has, in pixels (print ones at 150 dpi).
const DESIGN_PRESETS = [
  ['square', 'presetSquare', 1080, 1080], ['story', 'presetStory', 1080, 1920],
  ['a4', 'presetA4', 1240, 1754], ['letter', 'presetLetter', 1275, 1650],
  ['slide', 'presetSlide', 1920, 1080], ['poster', 'presetPoster', 1080, 1350],
];

// A time of the engine (ISO text) as the user's language writes it; '' when there is none.
function whenText(iso) {
  const time = new Date(typeof iso === 'string' ? iso : NaN);
  if (Number.isNaN(time.getTime())) return '';
  return time.toLocaleString(state.settings.lang === 'vi' ? 'vi-VN' : 'en-GB', { dateStyle: 'medium', timeStyle: 'short' });
}

// A small picture of the design, fetched only when its row comes into sight; a plain box
// when the engine cannot draw it.
function thumbnail(id, version) {
  const box = () => el('div', { class: 'thumb empty', 'aria-hidden': 'true' });
  const image = el('img', { class: 'thumb', alt: '', loading: 'lazy', decoding: 'async', width: '96', height: '96',
    src: designPath(id, `/render.png?width=${THUMB_WIDTH}&v=${encodeURIComponent(version ?? '')}`) });
  image.addEventListener('error', () => image.replaceWith(box()), { once: true });
  return image;
}
// Twice the box's 96 CSS pixels: sharp on high-density screens and still small to draw.
const THUMB_WIDTH = 192;

function libraryView(params) {
  const list = el('ul', { class: 'designs', id: 'design-list' });
  const trashList = el('ul', { class: 'designs', id: 'trash-list' });
  const designsPanel = el('section', { class: 'panel', id: 'library-designs' }, list);
  const trashPanel = el('section', { class: 'panel', id: 'library-trash' },
    el('p', { class: 'muted', text: t('trashHelp') }), trashList);
  // Designs or the trash; ?view=trash opens on the trash.
  const tabs = el('div', { class: 'row tabs', role: 'tablist' });
  let showing = params.get('view') === 'trash' ? 'trash' : 'designs';
  const show = (which) => {
    showing = which;
    designsPanel.hidden = which !== 'designs';
    trashPanel.hidden = which !== 'trash';
    for (const tab of tabs.children) tab.setAttribute('aria-selected', String(tab.dataset.tab === which));
    const url = new URL(window.location.href);
    if (which === 'trash') url.searchParams.set('view', 'trash'); else url.searchParams.delete('view');
    window.history.replaceState(null, '', url.pathname + url.search);
  };
  for (const [which, key] of [['designs', 'libraryDesigns'], ['trash', 'trashTitle']]) {
    tabs.append(el('button', { type: 'button', class: 'quiet tab', role: 'tab', 'data-tab': which, id: `tab-${which}`,
      text: t(key), onclick: () => { show(which); refresh(); } }));
  }
  const status = el('div', { class: 'status', role: 'status', id: 'library-status' });
  const nameInput = el('input', { id: 'new-design-name', name: 'name', required: true, maxlength: '200', class: 'wide', 'data-draft': '' });
  const widthInput = el('input', { id: 'new-design-width', name: 'width', type: 'number', min: '1', max: '16384', value: '1080' });
  const heightInput = el('input', { id: 'new-design-height', name: 'height', type: 'number', min: '1', max: '16384', value: '1350' });
  // A preset fills in the size; a size typed by hand that is no preset shows as custom.
  const presetInput = el('select', { id: 'new-design-preset', name: 'preset', onchange: () => {
    const preset = DESIGN_PRESETS.find(([id]) => id === presetInput.value);
    if (preset) { widthInput.value = String(preset[2]); heightInput.value = String(preset[3]); }
  } },
    ...DESIGN_PRESETS.map(([id, key, width, height]) => el('option', { value: id, text: `${t(key)} · ${t('designSize', { width, height })}` })),
    el('option', { value: 'custom', text: t('presetCustom') }));
  const showPreset = () => {
    const preset = DESIGN_PRESETS.find(([, , width, height]) => String(width) === widthInput.value && String(height) === heightInput.value);
    presetInput.value = preset ? preset[0] : 'custom';
  };
  widthInput.addEventListener('input', showPreset);
  heightInput.addEventListener('input', showPreset);
  showPreset();
  const client = 'library';

  async function refresh() {
    showStatus(status, t('loading'));
    try {
      if (showing === 'trash') {
        const answer = await api('GET', '/api/trash');
        const trashed = answer && Array.isArray(answer.trash) ? answer.trash : [];
        trashList.replaceChildren(...trashed.map(trashRow));
        if (trashed.length === 0) trashList.append(el('li', { class: 'muted', text: t('trashEmpty') }));
      } else {
        const designs = designList(await api('GET', '/api/designs'));
        list.replaceChildren(...designs.map(designRow));
        if (designs.length === 0) list.append(el('li', { class: 'muted', text: t('noDesigns') }));
      }
      showStatus(status, '');
    } catch (error) {
      showStatus(status, t('failed', { error: error.message }), true);
    }
  }

  const act = (work) => async () => {
    try { await work(); } catch (error) { showStatus(status, t('failed', { error: error.message }), true); }
  };

  function trashRow(entry) {
    const id = String(entry.id);
    const shownName = typeof entry.name === 'string' && entry.name ? entry.name : id;
    const restore = act(async () => {
      await api('POST', `/api/trash/${encodeURIComponent(id)}/restore`);
      await refresh();
      showStatus(status, t('restored', { name: shownName }));
    });
    const forget = act(async () => {
      const sure = await askConfirm({ title: t('deleteForeverTitle'), message: t('confirmDeleteForever', { name: shownName }),
        confirmLabel: t('deleteForever'), danger: true });
      if (!sure) return;
      await api('DELETE', `/api/trash/${encodeURIComponent(id)}`);
      await refresh();
      showStatus(status, t('deletedForever', { name: shownName }));
    });
    return el('li', { class: 'design trashed', 'data-trash-id': id, title: id },
      el('div', { class: 'thumb empty', 'aria-hidden': 'true' }),
      el('div', { class: 'about' },
        el('div', { class: 'name', text: shownName }),
        entry.error ? el('div', { class: 'error', text: t('designUnreadable') }) : null,
        el('div', { class: 'muted', text: t('trashedAt', { when: whenText(entry.deletedAt) }) })),
      el('div', { class: 'row' },
        el('button', { type: 'button', class: 'restore', onclick: restore, text: t('restore') }),
        el('button', { type: 'button', class: 'danger', onclick: forget, text: t('deleteForever') })));
  }

  function designRow(design) {
    const id = String(design.id);
    const shownName = typeof design.name === 'string' && design.name ? design.name : id;
    const remove = act(async () => {
      const sure = await askConfirm({ title: t('deleteTitle'), message: t('confirmTrash', { name: shownName }), confirmLabel: t('delete'), danger: true });
      if (!sure) return;
      await api('DELETE', designPath(id));
      state.memory.forgetDesign(id);
      await refresh();
      showStatus(status, t('movedToTrash', { name: shownName }));
    });
    const removeButton = el('button', { class: 'danger', type: 'button', onclick: remove, text: t('delete') });
    if (design.error) {
      return el('li', { class: 'design broken', 'data-design-id': id, title: id },
        el('div', { class: 'thumb empty' }),
        el('div', { class: 'about' },
          el('div', { class: 'name', text: shownName }),
          el('div', { class: 'error', text: t('designUnreadable') }),
          el('div', { class: 'muted', text: String(design.error) }),
          shownName !== id ? el('div', { class: 'design-id', text: id }) : null),
        el('div', { class: 'row' }, removeButton));
    }
    const name = el('div', { class: 'name', text: shownName });
    const changed = whenText(design.modifiedAt);
    const about = el('div', { class: 'about' }, name,
      el('div', { class: 'muted size', text: Number.isFinite(design.width) ? t('designSize', design) : '' }),
      changed ? el('div', { class: 'muted changed', text: t('designChanged', { when: changed }) }) : null);
    const rename = act(async () => {
      const value = await askText({ title: t('renameTitle'), label: t('name'), value: shownName, confirmLabel: t('rename') });
      if (value === null || value === shownName) return;
      await api('POST', designPath(id, '/changes'), { client, ops: [{ op: 'design', set: { name: value } }] });
      await refresh();
      showStatus(status, t('renamed', { name: value }));
    });
    const duplicate = act(async () => {
      const copy = await api('POST', designPath(id, '/duplicate'));
      await refresh();
      showStatus(status, t('duplicated', { name: copy && copy.name ? copy.name : shownName }));
    });
    const open = `/?design=${encodeURIComponent(id)}`;
    return el('li', { class: 'design', 'data-design-id': id, title: id },
      el('a', { href: open, class: 'thumb-link', 'aria-label': t('open') }, thumbnail(id, design.version)),
      about,
      el('div', { class: 'row' },
        el('a', { class: 'button-link', href: open, text: t('open') }),
        el('button', { type: 'button', class: 'quiet', onclick: rename, text: t('rename') }),
        el('button', { type: 'button', class: 'quiet', onclick: duplicate, text: t('duplicate') }),
        removeButton));
  }

  async function create(event) {
    event.preventDefault();
    try {
      const design = await api('POST', '/api/designs', {
        name: nameInput.value,
        width: Number(widthInput.value),
        height: Number(heightInput.value),
      });
      nameInput.value = '';
      showStatus(status, t('created', { name: design.name }));
      window.location.assign(`/?design=${encodeURIComponent(design.id)}`);
    } catch (error) {
      showStatus(status, t('failed', { error: error.message }), true);
    }
  }

  const form = el('form', { class: 'row', onsubmit: create, id: 'new-design' },
    el('label', {}, t('name'), nameInput),
    el('label', {}, t('presetSize'), presetInput),
    el('label', {}, t('width'), widthInput),
    el('label', {}, t('height'), heightInput),
    el('button', { type: 'submit', text: t('create') }));

  show(showing);
  refresh();
  return [
    params.get('join') === '1' ? joinPanel() : null,
    el('h1', { text: t('libraryTitle') }),
    tabs,
    designsPanel,
    trashPanel,
    el('section', { class: 'panel' }, el('h2', { text: t('newDesign') }), form),
    status,
  ];
}

function joinPanel() {
  const input = el('input', { class: 'wide', placeholder: 'vorel://join/…', id: 'join-link', 'data-draft': '' });
  const status = el('div', { class: 'status', role: 'status' });
  const join = (event) => {
    event.preventDefault();
    const link = input.value.trim();
    if (!joinSessionId(link)) return showStatus(status, t('badJoinLink'), true);
    window.location.assign(`/org/local/live/join?link=${encodeURIComponent(link)}`);
  };
  return el('section', { class: 'panel focus' },
    el('h2', { text: t('joinTitle') }),
    el('p', { class: 'muted', text: t('joinHelp') }),
    el('form', { class: 'row', onsubmit: join },
      el('label', {}, t('joinLink'), input),
      el('button', { type: 'submit', text: t('join') })),
    status);
}

// A join link names a design of this computer: its editor, following every change live.
function liveJoinView(params) {
  const link = params.get('link') || '';
  const id = joinSessionId(link);
  if (!id) return [el('h1', { text: t('liveTitle') }), el('p', { class: 'status error', text: t('badJoinLink') })];
  if (!/^[a-z0-9-]{1,64}$/.test(id)) {
    return [
      el('h1', { text: t('liveTitle') }),
      el('section', { class: 'panel' },
        el('p', { text: t('liveSession', { id }) }),
        el('p', { id: 'live-link', class: 'design-id', text: t('liveLink', { link }) }),
        el('p', { class: 'status error', text: t('liveNoDesign') })),
    ];
  }
  return openEditor(id, true);
}

function welcomeView() {
  const results = el('ul', { class: 'checks', id: 'computer-check' });
  const run = () => runComputerCheck(results);
  run();
  return [
    el('h1', { text: t('welcomeTitle') }),
    el('section', { class: 'panel' },
      el('p', { text: t('welcomeText') }),
      el('div', { class: 'row' },
        el('button', { type: 'button', onclick: () => window.location.assign('/org/local/library'), text: t('openLibrary') }),
        el('button', { type: 'button', class: 'quiet', onclick: () => window.location.assign('/org/local/settings'), text: t('openSettings') }))),
    el('section', { class: 'panel' },
      el('h2', { text: t('checkTitle') }),
      results,
      el('button', { type: 'button', class: 'quiet', onclick: run, text: t('checkRun') })),
  ];
}

// Each check answers true, false or a text to show; they run one after another.
const COMPUTER_CHECKS = [
  ['checkEngine', async () => { await api('GET', '/health'); return true; }],
  ['checkDesigns', async () => { await api('GET', '/api/designs'); return true; }],
  ['checkShell', async () => Boolean(window.ipc && typeof window.ipc.postMessage === 'function')],
  ['checkStorage', async () => {
    const key = '__vorel_check__';
    window.localStorage.setItem(key, '1');
    const kept = window.localStorage.getItem(key) === '1';
    window.localStorage.removeItem(key);
    return kept;
  }],
  ['checkGraphics', async () => Boolean(document.createElement('canvas').getContext('webgl'))],
  ['checkScreen', async () => t('screenSize', { width: window.screen.width, height: window.screen.height })],
];

async function runComputerCheck(list) {
  list.replaceChildren();
  for (const [key, check] of COMPUTER_CHECKS) {
    const verdict = el('span', { class: 'verdict', text: t('loading') });
    list.append(el('li', {}, el('span', { text: t(key) }), verdict));
    let outcome;
    try { outcome = await check(); } catch (_) { outcome = false; }
    const text = typeof outcome === 'string' ? outcome : t(outcome ? 'checkOk' : 'checkFailed');
    verdict.textContent = text;
    verdict.classList.toggle('error', outcome === false);
  }
}

function settingsView(section, params) {
  const status = el('div', { class: 'status', role: 'status' });
  const language = el('select', { id: 'setting-language', 'aria-labelledby': 'setting-language-title' },
    el('option', { value: 'en', text: 'English' }),
    el('option', { value: 'vi', text: 'Tiếng Việt' }));
  language.value = state.settings.lang === 'vi' ? 'vi' : 'en';
  const autoUpdate = el('input', { id: 'setting-autoUpdate', type: 'checkbox' });
  autoUpdate.checked = state.settings.autoUpdate;

  async function save(change) {
    try {
      state.settings = await api('PUT', '/api/settings', change);
      render();  // the language may have changed
      const fresh = document.querySelector('#view .status');
      if (fresh) showStatus(fresh, t('saved'));
    } catch (error) {
      showStatus(status, t('failed', { error: error.message }), true);
    }
  }
  language.addEventListener('change', () => save({ lang: language.value }));
  autoUpdate.addEventListener('change', () => save({ autoUpdate: autoUpdate.checked }));

  const focus = params.get('focus') || section;
  const panel = (name, ...children) => el('section', { class: `panel${focus === name ? ' focus' : ''}`, id: `section-${name}` }, ...children);
  const check = window.ipc
    ? el('button', { type: 'button', class: 'quiet', onclick: () => postToShell({ t: 'check' }), text: t('checkNow') })
    : null;
  return [
    el('h1', { text: t('settingsTitle') }),
    panel('language', el('h2', { id: 'setting-language-title', text: t('language') }), language),
    panel('updates', el('h2', { text: t('updates') }),
      el('label', { class: 'inline' }, autoUpdate, ' ', t('autoUpdate')),
      el('p', { class: 'muted', text: t('autoUpdateHelp') }),
      check),
    status,
  ];
}

function notFoundView() {
  return [el('h1', { text: t('notFoundTitle') }), el('p', { class: 'muted', text: t('notFoundText') })];
}

// ---- Routing -----------------------------------------------------------------------------

function currentView() {
  const path = window.location.pathname.replace(/\/+$/, '') || '/';
  const params = new URLSearchParams(window.location.search);
  if (path === '/' || path === '/org/local') return { name: 'editor', build: () => editorView(params) };
  if (path === '/org/local/library') return { name: 'library', build: () => libraryView(params) };
  if (path === '/org/local/welcome') return { name: 'welcome', build: welcomeView };
  if (path === '/org/local/settings' || path.startsWith('/org/local/settings/')) {
    const section = path.split('/')[4] || '';
    return { name: 'settings', build: () => settingsView(section, params) };
  }
  if (path === '/org/local/live/join') return { name: 'live', build: () => liveJoinView(params) };
  return { name: 'none', build: notFoundView };
}

function render() {
  setLanguage(state.settings.lang);
  document.documentElement.lang = state.settings.lang === 'vi' ? 'vi' : 'en';
  for (const node of document.querySelectorAll('[data-text]')) node.textContent = t(node.dataset.text);
  const view = currentView();
  for (const link of document.querySelectorAll('nav a')) {
    link.classList.toggle('current', link.dataset.view === view.name);
  }
  if (state.editor) state.editor.dispose();
  state.editor = null;
  document.getElementById('view').classList.remove('wide');
  document.getElementById('view').replaceChildren(...view.build().filter(Boolean));
  const focused = document.querySelector('#view .panel.focus');
  if (focused) focused.scrollIntoView({ block: 'start' });
  if (state.lastUpdate) showUpdate(state.lastUpdate);
}

// ---- Messages from and to the shell ------------------------------------------------------

let countdown = null;

function showUpdate(message) {
  const banner = document.getElementById('update-banner');
  clearInterval(countdown);
  state.lastUpdate = message;
  const text = el('span', { class: 'message' });
  const buttons = [];
  const button = (key, reply, quiet = false) =>
    buttons.push(el('button', { type: 'button', class: quiet ? 'quiet' : false, text: t(key), onclick: () => {
      if (reply) postToShell({ t: reply });
      if (reply !== 'restart') hideUpdate();
    } }));
  banner.classList.toggle('error', message.t === 'failed');
  switch (message.t) {
    case 'available': text.textContent = t('upAvailable', message); button('upInstall', 'update'); button('upLater', 'later', true); break;
    case 'ready': text.textContent = t('upReady', message); button('upRestart', 'restart'); button('upLater', 'later', true); break;
    case 'critical': {
      let seconds = Number(message.seconds) || 0;
      const tick = () => { text.textContent = t('upCritical', { version: message.version, seconds }); };
      tick();
      countdown = setInterval(() => { seconds = Math.max(0, seconds - 1); tick(); }, 1000);
      button('upRestartNow', 'restart');
      break;
    }
    case 'updating': text.textContent = t('upUpdating'); break;
    case 'updated': text.textContent = t('upUpdated', message); button('dismiss', null, true); break;
    case 'page-restarted': text.textContent = t('pageRestarted'); button('dismiss', null, true); break;
    case 'crash-report':
      text.textContent = t(message.program === 'vorel-engine' ? 'crashEngine' : 'crashShell', { count: Number(message.count) || 1 });
      button('crashShow', 'show-crashes'); button('dismiss', null, true);
      break;
    case 'move': text.textContent = t('upMove', message); button('dismiss', 'later', true); break;
    case 'manual': text.textContent = t('upManual', message); button('dismiss', 'later', true); break;
    case 'web-ready':
      text.textContent = t('upWebReady', message);
      // The shell asks before it reloads the page: hold it off while something is typed or
      // a request is still under way.
      postToShell({ t: isEditing() ? 'busy' : 'idle' });
      break;
    case 'downloading': text.textContent = t('upDownloading', message); break;
    case 'up-to-date': text.textContent = t('upToDate'); button('dismiss', null, true); break;
    case 'failed': text.textContent = t('upFailed', message); button('upCheckAgain', 'check'); button('dismiss', null, true); break;
    case 'clear': hideUpdate(); return;
    default: return;
  }
  banner.replaceChildren(text, ...buttons);
  banner.hidden = false;
}

function hideUpdate() {
  clearInterval(countdown);
  state.lastUpdate = null;
  const banner = document.getElementById('update-banner');
  banner.hidden = true;
  banner.replaceChildren();
}

// Busy while a change is not saved yet, a drag or a text edit is under way, something typed
// waits in a field, a dialog waits for an answer, or a request is still out.
function isEditing() {
  if (requests.count > 0 || dialogOpen()) return true;
  const editor = state.editor;
  if (editor && (editor.busy || editor.properties.dirty)) return true;
  return [...document.querySelectorAll('#view [data-draft]')].some((input) => input.value.trim() !== '');
}

window.addEventListener('vorel-shell', (event) => {
  const message = event.detail;
  if (!message || typeof message.t !== 'string') return;
  if (message.t === 'folder') folderAnswered(message);
  else showUpdate(message);
});

// The Edit menu offers its commands to the page first; the editor takes them unless a text
// field has the focus, where the browser's own command is what the user means.
document.addEventListener('vorel-edit-command', (event) => {
  const editor = state.editor;
  if (!editor || dialogOpen() || isTextField(document.activeElement)) return;
  if (command(editor, event.detail)) event.preventDefault();
});

// The editor's keys work anywhere on the page but in text fields. Enter on a button or a
// link presses it; Space pans whatever has the focus, as it does over the canvas (the
// button it would press is left alone: its keydown is taken, so no click follows).
document.addEventListener('keydown', (event) => {
  const editor = state.editor;
  if (!editor || !editor.view || event.defaultPrevented || dialogOpen() || isTextField(event.target)) return;
  const pressing = event.key === 'Enter' && event.target.closest('button, a, select');
  if (!pressing) keyDown(editor, event);
});
document.addEventListener('keyup', (event) => {
  if (!state.editor) return;
  // Space let go over a button would press it now.
  if (event.key === ' ' && !isTextField(event.target) && event.target.closest('button, a')) event.preventDefault();
  keyUp(state.editor, event);
});

// ---- Start -------------------------------------------------------------------------------

async function start() {
  try {
    state.settings = await api('GET', '/api/settings');
  } catch (_) {
    // Without the settings the page still works, in English.
  }
  render();
  if (window.__vorelShellLast) showUpdate(window.__vorelShellLast);
  if (window.__vorelPageRestarted) showUpdate(window.__vorelPageRestarted);
  postToShell({ t: 'hello' });
}

start();
