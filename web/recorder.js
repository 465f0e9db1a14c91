// The recorder page (section "lorvek"): the recorder's own sign-in, the title and consent, the
// record button with its elapsed time and two sound meters, the notice, and the uploads of the
// recordings with the list of those that failed for good.
//
//   const recorder = createRecorder($("lorvek"), {invoke, onView, controls, live, onScreen, message});
//   recorder.take(stateDocument);          // a state document: its uploads and recording
//   recorder.uploads(list);                // "lorvek://uploads"
//   recorder.levels(status);               // "lorvek://recorder"
//
// `onView(document)` takes the state document that a recorder command answers; `controls()`
// redraws the suite's controls (the session changes what the sidebar shows); `live(text)` writes
// the sidebar's timer; `onScreen()` is true while the page "record" is shown; `message(text)`
// writes the page's message line, where a notice that is not in sight is told.
import { t, errorText, errorCode, lang } from "./i18n.js";

const METERS = [
  { key: "mic", source: "microphone", silence: "micSilent" },
  { key: "system", source: "system", silence: "systemSilent" },
];

function formatDuration(ms) {
  const total = Math.max(0, Math.floor((Number(ms) || 0) / 1000));
  const two = (n) => String(n).padStart(2, "0");
  return `${two(Math.floor(total / 3600))}:${two(Math.floor(total / 60) % 60)}:${two(total % 60)}`;
}

const shortDateTime = () => new Intl.DateTimeFormat(lang, { dateStyle: "short", timeStyle: "short" });

function defaultTitle() {
  return t("titlePlaceholder", { date: shortDateTime().format(new Date()) });
}

function formatDate(iso) {
  const when = typeof iso === "string" ? new Date(iso) : new Date(NaN);
  return Number.isNaN(when.getTime()) ? "" : shortDateTime().format(when);
}

function button(text, variant) {
  const b = document.createElement("button");
  b.type = "button";
  b.className = `mvl-btn mvl-btn--${variant}`;
  b.textContent = text;
  return b;
}

export function createRecorder(root, deps) {
  const { invoke, onView, controls, live, onScreen, message } = deps;
  const $ = (id) => root.querySelector(`#${id}`);
  let view = null;              // the last state document
  let uploads = [];             // the last list of upload views
  let busy = null;              // null, "starting", "stopping" or "signing_in"
  let focusId = null;           // client_upload_id that the upload line follows
  let micNoticeShown = false;   // the microphone-refused notice was shown since the last start
  let noticeAction = null;      // {label, run} of the notice button, or null
  let confirmingDelete = null;  // client_upload_id whose deletion waits for confirmation

  function take(next) {
    view = next;
    if (Array.isArray(next.uploads)) uploads = next.uploads;
    if (next.recording) focusId = next.recording.client_upload_id;
    render();
  }

  function render() {
    if (view === null) return;
    renderSession();
    renderRecorder();
    renderUploads();
  }

  function recordingShown() {
    return view?.signed_in === true || Boolean(view?.recording);
  }

  function renderSession() {
    const signedIn = view.signed_in === true;
    const recording = Boolean(view.recording);
    $("signed-out").hidden = recordingShown();
    $("recorder").hidden = !recordingShown();
    $("sign-out").hidden = !(signedIn && view.via_portal !== true && !recording);
    const account = view.account ?? {};
    $("org").textContent = signedIn && account.organization ? account.organization : t("appName");
    const who = [account.name, account.email].filter((s) => typeof s === "string" && s !== "");
    $("account").textContent = signedIn ? (who.length ? who.join(" · ") : t("signedInAs")) : "";
    controls();
    const signingIn = busy === "signing_in";
    $("sign-in").disabled = signingIn;
    $("sign-in").textContent = t(signingIn ? "signingIn" : "signIn");
    $("sign-in-cancel").hidden = !signingIn;
  }

  function renderRecorder() {
    if (view === null) return;
    const recording = Boolean(view.recording);
    const record = $("record");
    record.classList.toggle("is-recording", recording);
    $("record-label").textContent = t(busy === "starting" ? "starting" : busy === "stopping" ? "stopping"
      : recording ? "stop" : "record");
    record.setAttribute("aria-busy", busy === "starting" || busy === "stopping" ? "true" : "false");
    record.setAttribute("aria-disabled", !recording && !$("consent").checked ? "true" : "false");
    $("title").disabled = recording;
    $("consent").disabled = recording;
    $("duration").classList.toggle("is-idle", !recording);
    if (!recording && busy !== "stopping") resetLevels();
  }

  function resetLevels() {
    $("voice-only").hidden = true;
    for (const { key } of METERS) {
      const track = $(`${key}-meter`);
      track.style.setProperty("--level", "0");
      track.setAttribute("aria-valuenow", "0");
      track.closest(".meter").classList.remove("is-silent");
      $(`${key}-note`).textContent = "";
      $(`${key}-note`).classList.remove("is-info");
    }
  }

  function renderLevels(status) {
    const mic = status.microphone ?? {};
    const system = status.system ?? {};
    $("voice-only-settings").hidden = !(system.unavailable === "permission_denied" || view?.permissions?.screen === "denied");
    $("voice-only").hidden = !(mic.signal_seen === true && (system.silent === true || (system.unavailable ?? null) !== null));
    const elapsed = formatDuration(status.elapsed_ms);
    $("duration").textContent = elapsed;
    live(elapsed);
    for (const { key, source, silence } of METERS) {
      const s = status[source] ?? {};
      const level = Math.min(1, Math.max(0, Number.isFinite(s.level) ? s.level : 0));
      const track = $(`${key}-meter`);
      track.style.setProperty("--level", level.toFixed(3));
      track.setAttribute("aria-valuenow", String(Math.round(level * 100)));
      const note = $(`${key}-note`);
      note.classList.remove("is-info");
      if (key === "mic" && s.unavailable === "permission_denied") note.textContent = t("micDenied");
      else if (s.silent === true) note.textContent = t(silence);
      else if (s.device_changed === true) {
        note.textContent = t("deviceChanged");
        note.classList.add("is-info");
      } else note.textContent = "";
      track.closest(".meter").classList.toggle("is-silent", s.silent === true);
    }
    if (mic.unavailable === "permission_denied" && !micNoticeShown) {
      micNoticeShown = true;
      showNotice(errorText("microphone_denied"), { action: openSettingsAction("microphone") });
    }
  }

  async function toggleRecording() {
    if (busy !== null || view === null) return;
    if (view.recording) {
      busy = "stopping";
      renderRecorder();
      try {
        onView(await invoke("stop_recording"));
      } catch (error) {
        handleError(error);
      } finally {
        busy = null;
        render();
      }
      return;
    }
    if (!$("consent").checked) {
      showConsentError();
      return;
    }
    busy = "starting";
    micNoticeShown = false;
    clearNotice();
    renderRecorder();
    const title = $("title").value.trim() || defaultTitle();
    try {
      onView(await invoke("start_recording", { title, consent: true }));
      $("title").value = title;
      $("duration").textContent = "00:00:00";
    } catch (error) {
      handleError(error);
    } finally {
      busy = null;
      render();
      $("record").focus();
    }
  }

  async function signIn() {
    if (busy !== null) return;
    busy = "signing_in";
    clearNotice();
    renderSession();
    if (view && recordingShown()) showNotice(t("signingIn"), { action: cancelAction() });
    try {
      onView(await invoke("sign_in"));
      clearNotice();
    } catch (error) {
      handleError(error);
    } finally {
      busy = null;
      render();
    }
  }

  function cancelSignIn() {
    invoke("cancel_sign_in").catch(handleError);
  }

  function openSettingsAction(pane) {
    return { label: t("openSettings"), run: () => invoke("open_privacy_settings", { pane }) };
  }

  function reconnectAction() {
    return { label: t("reconnect"), run: signIn };
  }

  function cancelAction() {
    return { label: t("cancelSignIn"), run: () => invoke("cancel_sign_in") };
  }

  function handleError(error) {
    const code = errorCode(error);
    if (code === "sign_in_cancelled") clearNotice();
    else if (code === "screen_permission_denied")
      noticeWhereSeen(errorText(code), { action: openSettingsAction("screen"), danger: true });
    else if (code === "not_signed_in" || code === "unauthorized")
      noticeWhereSeen(errorText(code), { action: reconnectAction() });
    else if (code === "consent_required") showConsentError();
    else noticeWhereSeen(errorText(code), { danger: true });
  }

  function showNotice(text, { action = null, danger = false } = {}) {
    $("notice-text").textContent = text;
    $("notice").classList.toggle("is-danger", danger);
    noticeAction = action;
    $("notice-action").hidden = action === null;
    $("notice-action").textContent = action ? action.label : "";
    $("notice").hidden = false;
  }

  // The notice, and the same text in the page's message line when the notice is not in sight
  // (another page, or the recorder's screen not shown).
  function noticeWhereSeen(text, options) {
    showNotice(text, options);
    if (!onScreen() || $("recorder").hidden) message(text);
  }

  function clearNotice() {
    $("notice").hidden = true;
    noticeAction = null;
  }

  function showConsentError() {
    $("consent-error").hidden = false;
    $("consent").setAttribute("aria-invalid", "true");
    $("consent").focus();
  }

  function focus() {
    if (view?.recording) $("record").focus();
    else if (!$("signed-out").hidden) $("sign-in").focus();
    else if ($("title").value === "") $("title").focus();
    else $("consent").focus();
  }

  function focusedUpload() {
    const live = uploads.filter((u) => u && u.state !== "failed");
    return live.find((u) => u.client_upload_id === focusId) ?? live[0] ?? null;
  }

  function renderUploads() {
    const line = $("upload-line");
    $("upload-done").hidden = true;
    line.hidden = false;
    line.classList.remove("is-warning");
    const u = focusedUpload();
    const signedIn = view?.signed_in === true;
    if (u === null) {
      line.textContent = signedIn ? t("uploadIdle") : "";
    } else {
      const counts = { acked: u.acked, total: u.written };
      if (u.state === "done") {
        line.hidden = true;
        $("upload-done").hidden = false;
        $("meeting-link").hidden = !u.web_url;
      } else if (u.state === "sending") {
        line.textContent = u.capture_finished !== true ? t("uploadRecording", counts)
          : u.acked < u.written ? t("uploadProgress", counts) : t("uploadFinalizing");
      } else if (u.state === "retrying") {
        line.textContent = t("uploadRetrying", counts);
      } else if (u.state === "auth_required") {
        line.textContent = signedIn ? errorText("unauthorized") : t("uploadWaiting");
        line.classList.add("is-warning");
      } else {
        line.textContent = errorText(u.code || "default");
        line.classList.add("is-warning");
      }
    }
    const others = u === null ? 0
      : uploads.filter((o) => o && o !== u && o.state !== "done" && o.state !== "failed").length;
    $("upload-more").hidden = others === 0;
    $("upload-more").textContent = others ? t("uploadMore", { count: others }) : "";
    renderFailed();
  }

  function openMeeting() {
    const u = focusedUpload();
    if (!u || !u.web_url) return;
    let path;
    try {
      path = new URL(u.web_url).pathname;
    } catch {
      return;
    }
    invoke("open_lorvek", { path }).catch(handleError);
  }

  // Where the focus was in the failed list before a rebuild: the item's position and id and the
  // button's role; null when it was elsewhere.
  function failedFocus() {
    const list = $("failed-list");
    const at = document.activeElement;
    if (!(at instanceof HTMLElement) || !list.contains(at)) return null;
    const item = at.closest(".failed__item");
    if (!item) return null;
    return { id: item.dataset.id, role: at.dataset.role, index: [...list.children].indexOf(item) };
  }

  // After a rebuild the focus stays in the list: the same button, else the same item's first
  // button, else the item now at the same place (or the last one); with the list gone, the page's
  // heading.
  function restoreFailedFocus(was) {
    if (was === null) return;
    const list = $("failed-list");
    const items = [...list.children];
    const same = items.find((i) => i.dataset.id === was.id);
    const target = same?.querySelector(`[data-role="${was.role}"]`) ?? same?.querySelector("button")
      ?? items[Math.min(was.index, items.length - 1)]?.querySelector("button");
    if (target) {
      target.focus();
      return;
    }
    const heading = $("record-heading");
    heading.tabIndex = -1;
    heading.focus();
  }

  function renderFailed() {
    const was = failedFocus();
    const failed = uploads.filter((u) => u && u.state === "failed");
    if (!failed.some((u) => u.client_upload_id === confirmingDelete)) confirmingDelete = null;
    $("failed").hidden = failed.length === 0;
    const list = $("failed-list");
    if (failed.length === 0) {
      list.replaceChildren();
      restoreFailedFocus(was);
      return;
    }
    list.replaceChildren(...failed.map((u) => {
      const item = document.createElement("li");
      item.className = "failed__item";
      item.dataset.id = u.client_upload_id;
      const head = document.createElement("div");
      head.className = "failed__head";
      const badge = document.createElement("span");
      badge.className = "mvl-badge mvl-badge--danger";
      badge.textContent = t("failedBadge");
      const name = document.createElement("span");
      name.className = "failed__name";
      name.textContent = u.title ? String(u.title) : "—";
      const date = document.createElement("span");
      date.className = "failed__date";
      date.textContent = formatDate(u.started_at);
      head.append(badge, name, date);
      const cause = document.createElement("p");
      cause.className = "failed__cause";
      cause.textContent = errorText(u.code || "default");
      item.append(head, cause);
      const actions = document.createElement("div");
      actions.className = "failed__actions";
      if (u.client_upload_id === confirmingDelete) {
        const question = document.createElement("p");
        question.className = "failed__confirm";
        question.textContent = t("deleteConfirm");
        const yes = button(t("deleteConfirmAction"), "danger");
        yes.dataset.role = "confirm-delete";
        const no = button(t("deleteCancel"), "quiet");
        no.dataset.role = "cancel-delete";
        actions.append(yes, no);
        item.append(question, actions);
      } else {
        const remove = button(t("deleteRecording"), "quiet");
        remove.dataset.role = "delete";
        actions.append(remove);
        item.append(actions);
      }
      return item;
    }));
    restoreFailedFocus(was);
  }

  function failedClick(e) {
    const b = e.target instanceof Element ? e.target.closest("button[data-role]") : null;
    if (!b) return;
    const id = b.closest(".failed__item").dataset.id;
    if (b.dataset.role === "delete") {
      confirmingDelete = id;
      renderFailed();
      $("failed-list").querySelector('[data-role="cancel-delete"]')?.focus();
    } else if (b.dataset.role === "cancel-delete") {
      confirmingDelete = null;
      renderFailed();
    } else if (b.dataset.role === "confirm-delete") {
      deleteRecording(id);
    }
  }

  async function deleteRecording(id) {
    if (id !== confirmingDelete) return;
    confirmingDelete = null;
    try {
      onView(await invoke("delete_recording", { clientUploadId: id }));
    } catch (error) {
      handleError(error);
      renderFailed();
    }
  }

  $("sign-in").addEventListener("click", signIn);
  $("sign-in-cancel").addEventListener("click", cancelSignIn);
  $("sign-out").addEventListener("click", () => {
    invoke("sign_out").then(onView, handleError);
  });
  $("record").addEventListener("click", toggleRecording);
  $("consent").addEventListener("change", () => {
    if ($("consent").checked) {
      $("consent-error").hidden = true;
      $("consent").removeAttribute("aria-invalid");
    }
    renderRecorder();
  });
  $("notice-action").addEventListener("click", () => {
    const action = noticeAction;
    if (action) Promise.resolve().then(action.run).catch(handleError);
  });
  $("voice-only-settings").addEventListener("click", () => {
    invoke("open_privacy_settings", { pane: "screen" }).catch(handleError);
  });
  $("open-lorvek").addEventListener("click", () => {
    invoke("open_lorvek", { path: null }).catch(handleError);
  });
  $("meeting-link").addEventListener("click", openMeeting);
  $("failed-list").addEventListener("click", failedClick);

  return {
    take,
    render,
    // "lorvek://uploads": the list alone is redrawn.
    uploads(list) {
      if (Array.isArray(list)) uploads = list;
      renderUploads();
    },
    // "lorvek://recorder": drawn only while a recording runs.
    levels(status) {
      if (view?.recording) renderLevels(status ?? {});
    },
    handleError,
    notice: noticeWhereSeen,
    focus,
    elapsed: () => $("duration").textContent,
    placeholder() {
      $("title").placeholder = defaultTitle();
    },
  };
}
