// The page around the viewer: the dropped files as the folder the run
// sees, the command line, keys and clicks as the machine's keyboard, the
// canvas as its screen. Each run is a fresh instance of the program, as a
// new start of it on the machine was.
"use strict";

(function () {
  const $ = (id) => document.getElementById(id);
  const canvas = $("screen");
  const context = canvas.getContext("2d");
  const line = $("line");
  const params = new URLSearchParams(location.search);
  if (params.get("scale") === "1")
    document.body.classList.add("one-to-one");

  const EVENT_KEY = 1, EVENT_BREAK = 2; // as web/page.cpp reads them
  let files = []; // {name, bytes} in the order they came
  let current = null; // the run in progress: {events, exited}
  let pending = Promise.resolve();

  function setState(state) {
    document.body.dataset.state = state;
  }
  setState("idle");

  function message(text) {
    $("messages").textContent += text + "\n";
  }

  // ---- the command line ----

  const switches = [
    ["opt-k", "K"], ["opt-p", "P"], ["opt-i", "I"], ["opt-r", "R"],
  ];

  function optionWords() {
    const words = [];
    for (const [id, letter] of switches)
      if ($(id).checked)
        words.push("/" + letter);
    if ($("opt-d-on").checked)
      words.push("/D" + Math.max(0, Math.min(65535, Number($("opt-d").value) | 0)));
    if ($("opt-l-on").checked)
      words.push("/L" + Math.max(0, Math.min(65535, Number($("opt-l").value) | 0)));
    return words;
  }

  // The controls rewrite the line's options; the line's other words stay.
  function controlsToLine() {
    const words = line.value.trim().split(/\s+/).filter((w) => w && !w.startsWith("/"));
    if (words[0] && words[0].toLowerCase() === "hinoki")
      words.shift();
    line.value = ["hinoki", ...optionWords(), ...words].join(" ");
  }
  for (const id of ["opt-k", "opt-p", "opt-i", "opt-r", "opt-d-on", "opt-d", "opt-l-on", "opt-l"])
    $(id).addEventListener("input", controlsToLine);

  // The words after the program's name, split at blanks as DOS splits them.
  function lineArguments() {
    const words = line.value.trim().split(/\s+/).filter((w) => w);
    if (words[0] && words[0].toLowerCase() === "hinoki")
      words.shift();
    return words;
  }

  // ---- runs ----

  function draw(rgba) {
    const pixels = new Uint8ClampedArray(rgba.buffer, rgba.byteOffset, 640 * 400 * 4);
    context.putImageData(new ImageData(pixels, 640, 400), 0, 0);
  }

  async function runOnce(args) {
    const run = { events: 0 };
    run.exited = new Promise((resolve) => { run.done = resolve; });
    current = run;
    $("messages").textContent = "";
    setState("starting");
    const finish = () => {
      if (current === run)
        current = null;
      setState("stopped");
      run.done();
    };
    try {
      await createHinoki({
        arguments: args,
        stdin: () => null, // no keys from a terminal: they come from the page
        print: () => {},   // the console's bytes are on the text screen
        printErr: (text) => message(text),
        preRun: [(module) => {
          module.FS.mkdir("/dos");
          for (const file of files)
            module.FS.writeFile("/dos/" + file.name, file.bytes);
          module.FS.chdir("/dos");
        }],
        hinokiDraw: draw,
        hinokiEvents: () => { const e = run.events; run.events = 0; return e; },
        hinokiState: setState,
        hinokiText: (text) => { $("text-screen").textContent = text; },
        onExit: finish,
        onAbort: (what) => { message("hinoki: stopped: " + what); finish(); },
      });
    } catch (error) {
      message("hinoki: " + error);
      finish();
    }
    return run.exited;
  }

  // A new run waits for the one before to end: a break stops it.
  function start() {
    const args = lineArguments();
    if (current)
      current.events |= EVENT_BREAK;
    pending = pending.then(() => (current ? current.exited : null)).then(() => runOnce(args));
    return pending;
  }

  function stop() {
    if (current)
      current.events |= EVENT_BREAK;
  }

  function keyToMachine() {
    if (current)
      current.events |= EVENT_KEY;
  }

  // ---- files ----

  async function takeFiles(list) {
    const chosen = Array.from(list).filter((f) => f.name && !f.name.includes("/"));
    if (chosen.length === 0)
      return;
    files = [];
    for (const file of chosen)
      files.push({ name: file.name, bytes: new Uint8Array(await file.arrayBuffer()) });
    $("files").textContent = "Folder: " + files.map((f) => f.name).join("  ");
    start();
    canvas.focus(); // keys go to the machine from now on
  }

  $("pick").addEventListener("change", (event) => takeFiles(event.target.files));
  document.addEventListener("dragover", (event) => {
    event.preventDefault();
    document.body.classList.add("dragging");
  });
  document.addEventListener("dragleave", () => document.body.classList.remove("dragging"));
  document.addEventListener("drop", (event) => {
    event.preventDefault();
    document.body.classList.remove("dragging");
    if (event.dataTransfer)
      takeFiles(event.dataTransfer.files);
  });

  // ---- keyboard, clicks, buttons ----

  const modifiers = new Set(["Shift", "Control", "Alt", "Meta", "CapsLock", "NumLock", "ScrollLock", "AltGraph"]);
  document.addEventListener("keydown", (event) => {
    const target = event.target;
    if (target instanceof HTMLInputElement || target instanceof HTMLButtonElement)
      return;
    if ((event.ctrlKey && event.key.toLowerCase() === "c") || event.key === "Pause") {
      stop(); // Ctrl-C and Break are the PC-98's Ctrl-Break
      event.preventDefault();
    } else if (!modifiers.has(event.key) && current) {
      keyToMachine();
      event.preventDefault();
    }
  });
  canvas.addEventListener("click", keyToMachine);
  const run = () => {
    start();
    canvas.focus();
  };
  line.addEventListener("keydown", (event) => {
    if (event.key === "Enter")
      run();
  });
  $("run").addEventListener("click", run);
  $("stop").addEventListener("click", stop);
  $("save").addEventListener("click", () => {
    canvas.toBlob((blob) => {
      const link = document.createElement("a");
      link.href = URL.createObjectURL(blob);
      link.download = "hinoki.png";
      link.click();
      setTimeout(() => URL.revokeObjectURL(link.href), 1000);
    }, "image/png");
  });

  // For the page's tests and for scripts: what the page does, by hand.
  window.hinokiPage = { takeFiles, start, stop, key: keyToMachine };
})();
