// The photo search, on the editor's page and on the page without a design.

import { el, api, showStatus } from '../../dom.js';
import { t, photoErrorText } from '../../texts.js';
import { copyPhoto, mediaErrorText } from '../image_drop.js';

const PHOTO_SITES = [['unsplash', 'Unsplash'], ['pexels', 'Pexels'], ['pixabay', 'Pixabay']];

// Search is done by the desktop shell in a hidden page of the site; a click puts a copy of the
// photo on the open design (fitted, centred) as any other change, so it can be undone.
export class PhotosPanel {
  constructor(editor = null) {
    const query = el('input', { id: 'photo-query', name: 'q', required: true, maxlength: '200', 'data-draft': '' });
    const site = el('select', { id: 'photo-site' }, ...PHOTO_SITES.map(([value, label]) => el('option', { value, text: label })));
    const searchButton = el('button', { type: 'submit', text: t('photosSearch'), disabled: true });
    const status = el('div', { id: 'photo-status', class: 'status', role: 'status' });
    const grid = el('div', { id: 'photo-results', class: 'photo-grid' });
    let available = false;
    const unavailable = () => {
      available = false;
      searchButton.disabled = true;
      showStatus(status, t('photosNeedsDesktop'));
    };
    (async () => {
      try {
        ({ available } = await api('GET', '/api/photos/status'));
        if (available) searchButton.disabled = false; else unavailable();
      } catch (_) {
        // The engine is not answering: the engine panel says so.
      }
    })();

    const search = async (event) => {
      event.preventDefault();
      const text = query.value.trim();
      if (!text || !available) return;
      searchButton.disabled = true;
      grid.replaceChildren();
      showStatus(status, t('photosSearching'));
      try {
        const { photos } = await api('GET', `/api/photos?q=${encodeURIComponent(text)}&site=${encodeURIComponent(site.value)}`);
        grid.replaceChildren(...photos.map(tile));
        showStatus(status, photos.length ? t('photosFound', { count: photos.length }) : t('photosNone'));
      } catch (error) {
        if (error.code === 'needs-desktop') unavailable();
        else showStatus(status, photoErrorText(error), true);
      } finally {
        searchButton.disabled = !available;
      }
    };

    const tile = (photo) => {
      const byLine = photo.author ? t('photoBy', { author: photo.author }) : t('photoNoAuthor');
      const image = el('img', { src: photo.image, alt: byLine, loading: 'lazy', referrerpolicy: 'no-referrer' });
      const button = el('button', { type: 'button', class: 'photo-place', title: byLine }, image);
      button.addEventListener('click', () => place(photo, button));
      return el('figure', { class: 'photo' },
        button,
        el('figcaption', {}, el('a', { href: photo.link, target: '_blank', rel: 'noopener noreferrer', text: photo.author || t('photoNoAuthor') })));
    };

    // The engine fetches the photo from its site into the media store; the design gets that
    // copy, with the credit the site gives.
    const place = async (photo, button = null) => {
      if (!editor || !editor.view) return showStatus(status, t('photosOpenDesign'), true);
      if (button && button.classList.contains('fetching')) return;
      if (button) button.classList.add('fetching');
      if (button) button.setAttribute('aria-busy', 'true');
      showStatus(status, t('mediaFetchingPhoto'));
      try {
        const answer = await copyPhoto(photo);
        if (editor.disposed) return;
        const extra = { link: answer.link || photo.link };
        const author = answer.author || photo.author;
        if (author) extra.author = author;
        if (editor.placeImage(answer.src, answer, null, extra)) showStatus(status, t('photoPlaced', { name: editor.view.name }));
        else showStatus(status, '');
      } catch (error) {
        showStatus(status, mediaErrorText(error), true);
      } finally {
        if (button) button.classList.remove('fetching');
        if (button) button.removeAttribute('aria-busy');
      }
    };
    this.place = place;  // (photo): as a click on its tile does

    this.root = el('section', { class: 'panel compact', id: 'photos' },
      el('h2', { text: t('photosTitle') }),
      el('form', { class: 'row', onsubmit: search },
        el('label', {}, t('photosQuery'), query),
        el('label', {}, t('photosSite'), site),
        searchButton),
      status,
      grid);
  }
}
