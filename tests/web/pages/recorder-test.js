// The recorder's test page (until the web UI lands). It starts a recording with a title and the
// consent, follows the recorder's statuses and stops after 65 seconds. Each square turns green
// when one step held and red when it did not:
//   started  the start answered the state with the recording under its cleaned title;
//   refused  a second start during the recording was refused with "already_recording";
//   rising   the statuses came all along, their elapsed_ms rising to the end;
//   stopped  the stop answered the state without a recording, and a second stop "not_recording".
// With the fragment "#quit" the page starts and never stops: the program is ended meanwhile.
const shell = window.__SHELL__;

const TITLE = "  Essai de bout en bout\u0007 ";
const CLEANED_TITLE = "Essai de bout en bout";
const RECORD_MS = 65000;

function mark(id, ok) {
  document.getElementById(id).classList.add(ok ? "passed" : "failed");
}

function code(e) {
  return e !== null && typeof e === "object" ? e.code : String(e);
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function rose(elapsed) {
  if (elapsed.length < 500) return false;
  for (let i = 1; i < elapsed.length; i++) if (elapsed[i] < elapsed[i - 1]) return false;
  return elapsed[0] < 1000 && elapsed[elapsed.length - 1] >= RECORD_MS - 2000;
}

async function run() {
  if (!shell) {
    for (const id of ["started", "refused", "rising", "stopped"]) mark(id, false);
    return;
  }
  const elapsed = [];
  await shell.listen("lorvek://recorder", (e) => elapsed.push(e.payload.elapsed_ms));

  let state;
  try {
    state = await shell.invoke("start_recording", { title: TITLE, consent: true });
  } catch (e) {
    document.body.dataset.failure = code(e);
    for (const id of ["started", "refused", "rising", "stopped"]) mark(id, false);
    return;
  }
  mark("started", state.recording !== null && state.recording.title === CLEANED_TITLE);

  const second = await shell.invoke("start_recording", { title: "Autre", consent: true }).then(() => "<ok>", code);
  mark("refused", second === "already_recording");

  if (location.hash === "#quit") return;

  await sleep(RECORD_MS);
  const stopped = await shell.invoke("stop_recording").catch(() => null);
  const again = await shell.invoke("stop_recording").then(() => "<ok>", code);
  mark("rising", rose(elapsed));
  mark("stopped", stopped !== null && stopped.recording === null && stopped.stopping === false &&
                  again === "not_recording");
}

run();
