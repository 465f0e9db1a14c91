// The way into the recorder's test page from the self-test page: the key "r" opens it, the key
// "q" opens its variant that is ended during the recording. Only the recorder's end-to-end test
// presses them.
document.addEventListener("keydown", (e) => {
  if (e.ctrlKey || e.altKey || e.metaKey) return;
  if (e.key === "r") window.location.href = "recorder-test.html";
  if (e.key === "q") window.location.href = "recorder-test.html#quit";
});
