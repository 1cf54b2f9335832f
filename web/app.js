// The Vorel engine's page: the editor, the design library, the welcome page with its check of
// this computer, the settings and the live session page, chosen by the address
// (/org/local/...). Plain script, no build step. Inside the Vorel window it talks to the
// shell through window.ipc and hears from it through "vorel-shell" events.
'use strict';

const TEXTS = {
  en: {
    navEditor: 'Editor', navLibrary: 'Library', navWelcome: 'Welcome', navSettings: 'Settings',
    editorTitle: 'Editor', editorPlaceholder: 'The canvas opens here. Pick a design in the library to start.',
    photosTitle: 'Photos', photosQuery: 'Search for', photosSite: 'Site', photosSearch: 'Search',
    photosSearching: 'Searching…', photosFound: '{count} photos. Click one to place it on the design.',
    photosNone: 'No photos found.', photosNeedsDesktop: 'Photo search needs the Vorel desktop app.',
    photosOpenDesign: 'Open a design first to place a photo on it.', photoBy: 'Photo by {author}',
    photoNoAuthor: 'Unknown photographer', photoPlaced: 'Placed the photo on "{name}".',
    open: 'Open', designSize: '{width} × {height}', designLoadFailed: 'Cannot open this design: {error}',
    engineStatus: 'Engine', engineRunning: 'Running at {host}.', engineDown: 'Not answering: {error}',
    designCount: 'Designs on this computer: {count}',
    assetsTitle: 'Assets folder', chooseFolder: 'Choose folder…', chooseFolderPrompt: 'Choose a folder with images for your designs',
    noFolder: 'No folder chosen.', chosenFolder: 'Chosen folder: {path}', folderOutsideShell: 'Folders can be chosen in the Vorel window.',
    checkTitle: 'Check this computer', checkRun: 'Check again', checkOk: 'OK', checkFailed: 'Problem',
    checkEngine: 'The engine answers', checkDesigns: 'Designs can be read', checkShell: 'The Vorel window is connected',
    checkStorage: 'This window can keep data', checkGraphics: 'Graphics acceleration (WebGL)',
    checkScreen: 'Screen size', screenSize: '{width} × {height}',
    libraryTitle: 'Your designs', noDesigns: 'No designs yet. Create your first one below.',
    newDesign: 'New design', name: 'Name', width: 'Width', height: 'Height', create: 'Create',
    delete: 'Delete', confirmDelete: 'Delete "{name}"?', loading: 'Loading…',
    created: 'Created "{name}".', deleted: 'Deleted "{name}".',
    joinTitle: 'Join a live session', joinHelp: 'Paste the vorel://join/ link someone shared with you.',
    joinLink: 'Link', join: 'Join', badJoinLink: 'This is not a valid vorel://join/ link.',
    liveTitle: 'Live session', liveSession: 'Session: {id}', liveLink: 'Opened with: {link}',
    liveUnavailable: 'This engine does not host live sessions, so the session cannot be opened here.',
    welcomeTitle: 'Welcome to Vorel',
    welcomeText: 'Vorel keeps your designs on this computer. Start a design in the library, or choose your language and how updates are installed in the settings.',
    openLibrary: 'Open the library', openSettings: 'Open the settings',
    settingsTitle: 'Settings', language: 'Language', updates: 'Updates',
    autoUpdate: 'Install updates automatically',
    autoUpdateHelp: 'When this is off, Vorel tells you about a new version and waits for you.',
    checkNow: 'Check for updates', saved: 'Saved.',
    notFoundTitle: 'Page not found', notFoundText: 'There is nothing at this address.',
    failed: 'Something went wrong: {error}',
    upAvailable: 'Vorel {version} is available.', upInstall: 'Update', upLater: 'Later',
    upReady: 'Vorel {version} is ready. Restart to use it.', upRestart: 'Restart',
    upCritical: 'Vorel {version} is an important update: restarting in {seconds} s.',
    upRestartNow: 'Restart now', upUpdating: 'Updating…', upUpdated: 'Updated to {version}.',
    upMove: 'Vorel {version} is available, but Vorel cannot update itself in the folder where it is installed.',
    upManual: 'Vorel {version} is available at {url}.',
    upWebReady: 'A new version of this page ({version}) is ready.',
    upDownloading: 'Downloading Vorel {version}…', upToDate: 'Vorel is up to date.',
    upFailed: 'The update failed: {error}', dismiss: 'Close', upCheckAgain: 'Check again',
  },
  vi: {
    navEditor: 'Trình chỉnh sửa', navLibrary: 'Thư viện', navWelcome: 'Chào mừng', navSettings: 'Cài đặt',
    editorTitle: 'Trình chỉnh sửa', editorPlaceholder: 'Khung vẽ sẽ mở ở đây. Hãy chọn một thiết kế trong thư viện để bắt đầu.',
    photosTitle: 'Ảnh', photosQuery: 'Tìm', photosSite: 'Trang ảnh', photosSearch: 'Tìm kiếm',
    photosSearching: 'Đang tìm…', photosFound: '{count} ảnh. Nhấn vào một ảnh để đặt nó lên thiết kế.',
    photosNone: 'Không tìm thấy ảnh nào.', photosNeedsDesktop: 'Tìm ảnh cần có ứng dụng Vorel trên máy tính.',
    photosOpenDesign: 'Hãy mở một thiết kế trước để đặt ảnh lên đó.', photoBy: 'Ảnh của {author}',
    photoNoAuthor: 'Không rõ tác giả', photoPlaced: 'Đã đặt ảnh lên "{name}".',
    open: 'Mở', designSize: '{width} × {height}', designLoadFailed: 'Không thể mở thiết kế này: {error}',
    engineStatus: 'Bộ máy', engineRunning: 'Đang chạy tại {host}.', engineDown: 'Không phản hồi: {error}',
    designCount: 'Số thiết kế trên máy này: {count}',
    assetsTitle: 'Thư mục tài nguyên', chooseFolder: 'Chọn thư mục…', chooseFolderPrompt: 'Chọn một thư mục chứa hình ảnh cho thiết kế của bạn',
    noFolder: 'Chưa chọn thư mục.', chosenFolder: 'Thư mục đã chọn: {path}', folderOutsideShell: 'Có thể chọn thư mục trong cửa sổ Vorel.',
    checkTitle: 'Kiểm tra máy này', checkRun: 'Kiểm tra lại', checkOk: 'Tốt', checkFailed: 'Có vấn đề',
    checkEngine: 'Bộ máy phản hồi', checkDesigns: 'Đọc được các thiết kế', checkShell: 'Cửa sổ Vorel đã kết nối',
    checkStorage: 'Cửa sổ này lưu được dữ liệu', checkGraphics: 'Tăng tốc đồ họa (WebGL)',
    checkScreen: 'Kích thước màn hình', screenSize: '{width} × {height}',
    libraryTitle: 'Thiết kế của bạn', noDesigns: 'Chưa có thiết kế nào. Hãy tạo thiết kế đầu tiên bên dưới.',
    newDesign: 'Thiết kế mới', name: 'Tên', width: 'Chiều rộng', height: 'Chiều cao', create: 'Tạo',
    delete: 'Xóa', confirmDelete: 'Xóa "{name}"?', loading: 'Đang tải…',
    created: 'Đã tạo "{name}".', deleted: 'Đã xóa "{name}".',
    joinTitle: 'Tham gia phiên trực tiếp', joinHelp: 'Dán liên kết vorel://join/ mà ai đó đã chia sẻ với bạn.',
    joinLink: 'Liên kết', join: 'Tham gia', badJoinLink: 'Đây không phải là liên kết vorel://join/ hợp lệ.',
    liveTitle: 'Phiên trực tiếp', liveSession: 'Phiên: {id}', liveLink: 'Mở bằng liên kết: {link}',
    liveUnavailable: 'Công cụ này không hỗ trợ phiên trực tiếp, nên không thể mở phiên tại đây.',
    welcomeTitle: 'Chào mừng bạn đến với Vorel',
    welcomeText: 'Vorel lưu các thiết kế của bạn trên máy tính này. Hãy bắt đầu một thiết kế trong thư viện, hoặc chọn ngôn ngữ và cách cài đặt bản cập nhật trong phần cài đặt.',
    openLibrary: 'Mở thư viện', openSettings: 'Mở cài đặt',
    settingsTitle: 'Cài đặt', language: 'Ngôn ngữ', updates: 'Cập nhật',
    autoUpdate: 'Tự động cài đặt bản cập nhật',
    autoUpdateHelp: 'Khi tắt, Vorel sẽ báo cho bạn khi có phiên bản mới và chờ bạn quyết định.',
    checkNow: 'Kiểm tra cập nhật', saved: 'Đã lưu.',
    notFoundTitle: 'Không tìm thấy trang', notFoundText: 'Không có gì ở địa chỉ này.',
    failed: 'Đã xảy ra lỗi: {error}',
    upAvailable: 'Đã có Vorel {version}.', upInstall: 'Cập nhật', upLater: 'Để sau',
    upReady: 'Vorel {version} đã sẵn sàng. Khởi động lại để sử dụng.', upRestart: 'Khởi động lại',
    upCritical: 'Vorel {version} là bản cập nhật quan trọng: sẽ khởi động lại sau {seconds} giây.',
    upRestartNow: 'Khởi động lại ngay', upUpdating: 'Đang cập nhật…', upUpdated: 'Đã cập nhật lên {version}.',
    upMove: 'Đã có Vorel {version}, nhưng Vorel không thể tự cập nhật trong thư mục cài đặt hiện tại.',
    upManual: 'Đã có Vorel {version} tại {url}.',
    upWebReady: 'Phiên bản mới của trang này ({version}) đã sẵn sàng.',
    upDownloading: 'Đang tải Vorel {version}…', upToDate: 'Vorel đã là phiên bản mới nhất.',
    upFailed: 'Cập nhật thất bại: {error}', dismiss: 'Đóng', upCheckAgain: 'Kiểm tra lại',
  },
};

const state = {
  settings: { lang: 'en', autoUpdate: true },
  busy: 0,
  lastUpdate: null,
  folder: null,            // the last folder the shell answered with
  nextFolderRequest: 1,
  folderRequests: new Set(),
};

function t(key, values = {}) {
  const table = state.settings.lang === 'vi' ? TEXTS.vi : TEXTS.en;
  return (table[key] || TEXTS.en[key] || key).replace(/\{(\w+)\}/g, (_, name) => String(values[name] ?? ''));
}

// Builds an element; text always goes in as text, never as markup (names are user data).
function el(tag, props = {}, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(props)) {
    if (key === 'text') node.textContent = value;
    else if (key.startsWith('on')) node.addEventListener(key.slice(2), value);
    else if (value !== false && value !== undefined) node.setAttribute(key, value === true ? '' : value);
  }
  for (const child of children) if (child) node.append(child);
  return node;
}

async function api(method, path, body) {
  const options = { method, headers: {} };
  if (body !== undefined) {
    options.headers['Content-Type'] = 'application/json';
    options.body = JSON.stringify(body);
  }
  state.busy++;
  try {
    const response = await fetch(path, options);
    const text = await response.text();
    let data = null;
    try { data = text ? JSON.parse(text) : null; } catch (_) { /* not JSON: use the status */ }
    if (!response.ok) {
      const error = new Error((data && data.error) || `HTTP ${response.status}`);
      error.code = data && data.code;
      throw error;
    }
    return data;
  } finally {
    state.busy--;
  }
}

function showStatus(node, text, isError = false) {
  node.textContent = text;
  node.classList.toggle('error', isError);
}

// ---- Views -------------------------------------------------------------------------------

function editorView(params) {
  const engine = el('p', { id: 'engine-status', class: 'status', text: t('loading') });
  const designs = el('p', { class: 'muted' });
  (async () => {
    try {
      await api('GET', '/health');
      engine.textContent = t('engineRunning', { host: window.location.host });
      const { designs: list } = await api('GET', '/api/designs');
      designs.textContent = t('designCount', { count: list.length });
    } catch (error) {
      showStatus(engine, t('engineDown', { error: error.message }), true);
    }
  })();
  const editor = openDesign(params.get('design'));
  return [
    el('h1', { text: t('editorTitle') }),
    editor.section,
    photosPanel(editor),
    el('section', { class: 'panel' }, el('h2', { text: t('engineStatus') }), engine, designs),
    folderPanel(),
  ];
}

// ---- Canvas ------------------------------------------------------------------------------

const SVG_NS = 'http://www.w3.org/2000/svg';

function svgEl(tag, attributes = {}) {
  const node = document.createElementNS(SVG_NS, tag);
  for (const [key, value] of Object.entries(attributes)) node.setAttribute(key, String(value));
  return node;
}

const finite = (value, fallback) => (Number.isFinite(value) ? value : fallback);

// An image element as the canvas shows it; elements of other kinds are not drawn yet.
function canvasNode(element) {
  if (!element || element.type !== 'image' || typeof element.src !== 'string' || !element.src.startsWith('https://')) return null;
  const x = finite(element.x, 0), y = finite(element.y, 0);
  const width = finite(element.width, 1), height = finite(element.height, 1);
  const node = svgEl('image', { href: element.src, x, y, width, height, opacity: finite(element.opacity, 1),
    preserveAspectRatio: 'xMidYMid meet', 'data-element': String(element.id || '') });
  const rotation = finite(element.rotation, 0);
  if (rotation) node.setAttribute('transform', `rotate(${rotation} ${x + width / 2} ${y + height / 2})`);
  if (typeof element.author === 'string' && element.author) {
    const title = svgEl('title');
    title.textContent = t('photoBy', { author: element.author });
    node.append(title);
  }
  return node;
}

// The design named in the address (/?design=<id>), drawn at its own size scaled to fit. Without
// one, the placeholder. editor.design is the design as loaded, null until then; editor.show
// draws one more element on top.
function openDesign(id) {
  const editor = { design: null, show: () => {} };
  if (!id) {
    editor.section = el('section', { class: 'panel canvas-placeholder', id: 'canvas' },
      el('p', { class: 'muted', text: t('editorPlaceholder') }));
    return editor;
  }
  const heading = el('h2', { text: t('loading') });
  const size = el('p', { class: 'muted' });
  const stage = el('div', { class: 'canvas-stage' });
  editor.section = el('section', { class: 'panel', id: 'canvas' }, heading, size, stage);
  (async () => {
    try {
      const design = await api('GET', `/api/designs/${encodeURIComponent(id)}`);
      if (!Array.isArray(design.elements)) design.elements = [];
      const width = finite(design.width, 1080), height = finite(design.height, 1080);
      const svg = svgEl('svg', { id: 'design-canvas', class: 'canvas', viewBox: `0 0 ${width} ${height}`, width, height });
      svg.append(svgEl('rect', { x: 0, y: 0, width, height, fill: '#ffffff' }));
      for (const element of design.elements) {
        const node = canvasNode(element);
        if (node) svg.append(node);
      }
      heading.textContent = String(design.name || id);
      size.textContent = t('designSize', { width, height });
      stage.replaceChildren(svg);
      editor.design = design;
      editor.show = (element) => {
        const node = canvasNode(element);
        if (node) svg.append(node);
      };
    } catch (error) {
      heading.textContent = t('designLoadFailed', { error: error.message });
      heading.classList.add('error');
    }
  })();
  return editor;
}

// ---- Photos ------------------------------------------------------------------------------

const PHOTO_SITES = [['unsplash', 'Unsplash'], ['pexels', 'Pexels'], ['pixabay', 'Pixabay']];

// Search is done by the desktop shell in a hidden page of the site; a click puts the photo on
// the open design, its own shape fitted within the design and centred.
function photosPanel(editor) {
  const query = el('input', { id: 'photo-query', type: 'search', maxlength: '200', class: 'wide', required: true });
  const site = el('select', { id: 'photo-site' }, ...PHOTO_SITES.map(([value, text]) => el('option', { value, text })));
  const button = el('button', { id: 'photo-search', type: 'submit', text: t('photosSearch') });
  const status = el('div', { id: 'photo-status', class: 'status', role: 'status' });
  const grid = el('div', { id: 'photo-results', class: 'photo-grid' });
  let available = true;

  const unavailable = () => {
    available = false;
    for (const control of [query, site, button]) control.disabled = true;
    showStatus(status, t('photosNeedsDesktop'));
  };
  (async () => {
    try {
      if (!(await api('GET', '/api/photos/status')).available) unavailable();
    } catch (_) {
      // The engine is not answering: the engine panel says so.
    }
  })();

  async function search(event) {
    event.preventDefault();
    const text = query.value.trim();
    if (!text || !available) return;
    button.disabled = true;
    grid.replaceChildren();
    showStatus(status, t('photosSearching'));
    try {
      const { photos } = await api('GET', `/api/photos?q=${encodeURIComponent(text)}&site=${encodeURIComponent(site.value)}`);
      grid.replaceChildren(...photos.map(photoTile));
      showStatus(status, photos.length ? t('photosFound', { count: photos.length }) : t('photosNone'));
    } catch (error) {
      if (error.code === 'needs-desktop') unavailable();
      else showStatus(status, t('failed', { error: error.message }), true);
    } finally {
      button.disabled = !available;
    }
  }

  function photoTile(photo) {
    const byLine = photo.author ? t('photoBy', { author: photo.author }) : t('photoNoAuthor');
    const image = el('img', { src: photo.image, alt: byLine, loading: 'lazy', referrerpolicy: 'no-referrer' });
    return el('figure', { class: 'photo' },
      el('button', { type: 'button', class: 'photo-place', title: byLine, onclick: () => place(photo, image) }, image),
      el('figcaption', {}, el('a', { href: photo.link, target: '_blank', rel: 'noopener noreferrer', text: photo.author || t('photoNoAuthor') })));
  }

  async function place(photo, image) {
    const design = editor.design;
    if (!design) return showStatus(status, t('photosOpenDesign'), true);
    const body = { type: 'image', src: photo.image, link: photo.link };
    if (photo.author) body.author = photo.author;
    const width = finite(design.width, 1080), height = finite(design.height, 1080);
    if (image.naturalWidth > 0 && image.naturalHeight > 0) {
      const scale = Math.min(width / image.naturalWidth, height / image.naturalHeight);
      body.width = Math.max(1, Math.round(image.naturalWidth * scale));
      body.height = Math.max(1, Math.round(image.naturalHeight * scale));
      body.x = Math.round((width - body.width) / 2);
      body.y = Math.round((height - body.height) / 2);
    }  // else the engine fits it in the whole design, which shows it whole and centred too
    try {
      const element = await api('POST', `/api/designs/${encodeURIComponent(design.id)}/elements`, body);
      design.elements.push(element);
      editor.show(element);
      showStatus(status, t('photoPlaced', { name: design.name }));
    } catch (error) {
      showStatus(status, t('failed', { error: error.message }), true);
    }
  }

  return el('section', { class: 'panel', id: 'photos' },
    el('h2', { text: t('photosTitle') }),
    el('form', { class: 'row', onsubmit: search },
      el('label', {}, t('photosQuery'), query),
      el('label', {}, t('photosSite'), site),
      button),
    status,
    grid);
}

// The shell answers {"t":"folder","id":..,"path":..}; path null means nothing was chosen.
function chooseFolder() {
  const id = state.nextFolderRequest++;
  state.folderRequests.add(id);
  postToShell({ t: 'choose-folder', id, prompt: t('chooseFolderPrompt') });
}

function folderAnswered(message) {
  if (!state.folderRequests.delete(message.id)) return;
  if (typeof message.path === 'string') state.folder = message.path;
  const shown = document.getElementById('chosen-folder');
  if (shown) shown.textContent = state.folder ? t('chosenFolder', { path: state.folder }) : t('noFolder');
}

function folderPanel() {
  const chosen = el('p', { id: 'chosen-folder', class: 'muted',
    text: state.folder ? t('chosenFolder', { path: state.folder }) : t('noFolder') });
  const button = window.ipc
    ? el('button', { id: 'choose-folder', type: 'button', onclick: chooseFolder, text: t('chooseFolder') })
    : el('p', { class: 'muted', text: t('folderOutsideShell') });
  return el('section', { class: 'panel' }, el('h2', { text: t('assetsTitle') }), chosen, button);
}

function libraryView(params) {
  const list = el('ul', { class: 'designs' });
  const status = el('div', { class: 'status', role: 'status' });
  const nameInput = el('input', { name: 'name', required: true, maxlength: '200', class: 'wide' });
  const widthInput = el('input', { name: 'width', type: 'number', min: '1', max: '16384', value: '1080' });
  const heightInput = el('input', { name: 'height', type: 'number', min: '1', max: '16384', value: '1080' });

  async function refresh() {
    showStatus(status, t('loading'));
    try {
      const { designs } = await api('GET', '/api/designs');
      list.replaceChildren(...designs.map(designRow));
      if (designs.length === 0) list.append(el('li', { class: 'muted', text: t('noDesigns') }));
      showStatus(status, '');
    } catch (error) {
      showStatus(status, t('failed', { error: error.message }), true);
    }
  }

  function designRow(design) {
    const remove = async () => {
      if (!window.confirm(t('confirmDelete', { name: design.name }))) return;
      try {
        await api('DELETE', `/api/designs/${encodeURIComponent(design.id)}`);
        await refresh();
        showStatus(status, t('deleted', { name: design.name }));
      } catch (error) {
        showStatus(status, t('failed', { error: error.message }), true);
      }
    };
    return el('li', {},
      el('div', {}, el('div', { text: design.name }), el('div', { class: 'design-id', text: design.id })),
      el('div', { class: 'row' },
        el('a', { class: 'button-link', href: `/?design=${encodeURIComponent(design.id)}`, text: t('open') }),
        el('button', { class: 'danger', type: 'button', onclick: remove, text: t('delete') })));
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
      await refresh();
      showStatus(status, t('created', { name: design.name }));
    } catch (error) {
      showStatus(status, t('failed', { error: error.message }), true);
    }
  }

  const form = el('form', { class: 'row', onsubmit: create },
    el('label', {}, t('name'), nameInput),
    el('label', {}, t('width'), widthInput),
    el('label', {}, t('height'), heightInput),
    el('button', { type: 'submit', text: t('create') }));

  refresh();
  return [
    params.get('join') === '1' ? joinPanel() : null,
    el('h1', { text: t('libraryTitle') }),
    el('section', { class: 'panel' }, list),
    el('section', { class: 'panel' }, el('h2', { text: t('newDesign') }), form),
    status,
  ];
}

// Same rule as the shell's deep links: "vorel://join/" + an id of 16 to 64 letters,
// digits, "-" or "_", then optionally "#" and a fragment.
function joinSessionId(link) {
  const match = /^vorel:\/\/join\/([A-Za-z0-9_-]{16,64})(#[A-Za-z0-9\-_=&%.:/~]*)?$/.exec(link || '');
  return match && link.length <= 2048 ? match[1] : null;
}

function joinPanel() {
  const input = el('input', { class: 'wide', placeholder: 'vorel://join/…' });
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

function liveJoinView(params) {
  const link = params.get('link') || '';
  const id = joinSessionId(link);
  if (!id) return [el('h1', { text: t('liveTitle') }), el('p', { class: 'status error', text: t('badJoinLink') })];
  return [
    el('h1', { text: t('liveTitle') }),
    el('section', { class: 'panel' },
      el('p', { text: t('liveSession', { id }) }),
      el('p', { id: 'live-link', class: 'design-id', text: t('liveLink', { link }) }),
      el('p', { class: 'muted', text: t('liveUnavailable') })),
  ];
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
  const language = el('select', { id: 'setting-language' },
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
    panel('language', el('h2', { text: t('language') }), language),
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
  document.documentElement.lang = state.settings.lang === 'vi' ? 'vi' : 'en';
  for (const node of document.querySelectorAll('[data-text]')) node.textContent = t(node.dataset.text);
  const view = currentView();
  for (const link of document.querySelectorAll('nav a')) {
    link.classList.toggle('current', link.dataset.view === view.name);
  }
  document.getElementById('view').replaceChildren(...view.build().filter(Boolean));
  const focused = document.querySelector('#view .panel.focus');
  if (focused) focused.scrollIntoView({ block: 'start' });
  if (state.lastUpdate) showUpdate(state.lastUpdate);
}

// ---- Messages from and to the shell ------------------------------------------------------

function postToShell(message) {
  if (window.ipc && typeof window.ipc.postMessage === 'function') window.ipc.postMessage(JSON.stringify(message));
}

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

function isEditing() {
  if (state.busy > 0) return true;
  return [...document.querySelectorAll('#view input:not([type=checkbox]):not([type=number])')].some((input) => input.value.trim() !== '');
}

window.addEventListener('vorel-shell', (event) => {
  const message = event.detail;
  if (!message || typeof message.t !== 'string') return;
  if (message.t === 'folder') folderAnswered(message);
  else showUpdate(message);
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
  postToShell({ t: 'hello' });
}

start();
