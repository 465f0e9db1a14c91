// The shell's self-test page (until the web UI lands): each square says whether one behaviour
// of the shell held, green for yes and red for no.
const shell = window.__SHELL__;

function mark(id, ok) {
  document.getElementById(id).classList.add(ok ? "passed" : "failed");
}

async function answer() {
  const state = await shell.invoke("get_state");
  return state !== null && typeof state === "object" && typeof state.current_version === "string";
}

// A command that the permission list does not grant is refused with the bridge's own text.
async function refusal() {
  try {
    await shell.invoke("plugin:window|close");
    return false;
  } catch (e) {
    return typeof e === "string" && e.length > 0;
  }
}

// The content security policy of the served page forbids evaluating text as code.
function policy() {
  try {
    new Function("return 1")();
    return false;
  } catch (e) {
    return e instanceof EvalError || e instanceof Error;
  }
}

// Leaving for another origin is refused: the page is still here a moment later.
function navigation() {
  window.location.href = "https://example.invalid/";
  return new Promise((resolve) => setTimeout(() => resolve(window.location.protocol === "morvelin:"), 1500));
}

async function run() {
  if (!shell) {
    for (const id of ["answer", "refusal", "policy", "navigation"]) mark(id, false);
    return;
  }
  mark("answer", await answer().catch(() => false));
  mark("refusal", await refusal());
  mark("policy", policy());
  mark("navigation", await navigation());
}

run();
