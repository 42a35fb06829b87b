// The page around the viewer: the dropped files as the folder the run
// sees, the command line, keys and clicks as the machine's keyboard, the
// canvas as its screen. Each run is a fresh instance of the program, as a
// new start of it on the machine was; the program itself (hinoki.wasm) is
// compiled once, as the page loads.
"use strict";

(function () {
  const $ = (id) => document.getElementById(id);
  const canvas = $("screen");
  const context = canvas.getContext("2d");
  const line = $("line");
  const params = new URLSearchParams(location.search);
  if (params.get("scale") === "1")
    document.body.classList.add("one-to-one");

  const EVENT_KEY = 1, EVENT_BREAK = 2, EVENT_SPEED = 4; // as presenters/page.cpp reads them
  // The host's keys through the pictures, numbered as machine/navigation.h does.
  const NEXT = 1, PREVIOUS = 2, FIRST = 3, LAST = 4;
  const FOLDER = "/dos"; // where a run finds the files; the page's lines call it otherwise
  let files = []; // {name, bytes} in the order they came
  let verdicts = []; // what the viewer makes of each of them, where it is not shown
  let current = null; // the run in progress: {events, navigations, exited, cycles}
  let pending = Promise.resolve();

  function setState(state) {
    document.body.dataset.state = state;
  }
  setState("loading");

  function message(text) {
    $("messages").textContent += text + "\n";
  }

  // ---- the program, compiled once ----

  // Served, hinoki.wasm is fetched and compiled as it arrives. A page
  // opened as a file may fetch nothing: the same bytes come as a script.
  function fromScript() {
    return new Promise((resolve, reject) => {
      const script = document.createElement("script");
      script.src = "hinoki-wasm.js";
      script.onload = () => {
        const text = atob(window.hinokiWasmBase64);
        delete window.hinokiWasmBase64;
        const bytes = new Uint8Array(text.length);
        for (let i = 0; i < text.length; ++i)
          bytes[i] = text.charCodeAt(i);
        resolve(WebAssembly.compile(bytes));
      };
      script.onerror = () => reject(new Error("hinoki-wasm.js could not be loaded"));
      document.head.appendChild(script);
    });
  }

  async function compile() {
    if (location.protocol !== "file:") {
      try {
        const response = await fetch("hinoki.wasm");
        if (!response.ok)
          throw new Error(`hinoki.wasm: ${response.status} ${response.statusText}`);
        // a server that does not call it application/wasm gets it compiled whole
        if ((response.headers.get("Content-Type") || "").startsWith("application/wasm"))
          return await WebAssembly.compileStreaming(response);
        return await WebAssembly.compile(await response.arrayBuffer());
      } catch (error) {
        console.warn("hinoki: " + error.message + "; taking hinoki-wasm.js");
      }
    }
    return fromScript();
  }

  const program = compile();
  program.then(() => {
    if (document.body.dataset.state === "loading")
      setState("idle");
  }, (error) => {
    setState("failed");
    message("hinoki: the program could not be loaded: " + error.message);
  });

  // An instance of the program, with the page's files in its folder.
  function instance(options) {
    return createHinoki({
      ...options,
      instantiateWasm: (imports, receive) => {
        program.then((module) => WebAssembly.instantiate(module, imports))
          .then((made) => receive(made, undefined), (error) => options.onAbort?.(String(error)));
        return {}; // the exports come through receive
      },
      preRun: [(module) => {
        module.FS.mkdir(FOLDER);
        for (const file of files)
          module.FS.writeFile(FOLDER + "/" + file.name, file.bytes);
        module.FS.chdir(FOLDER);
        (options.preRun || []).forEach((f) => f(module));
      }],
    });
  }

  // ---- the speed ----

  // The machine's own pace (a PC-9801 of 10 MHz once a picture rises)
  // unless the control says otherwise; ?speed=max or ?speed=MHz chooses
  // at the start, as PC98_SPEED does on Linux.
  const speed = $("speed");
  const asked = params.get("speed");
  if (asked && (asked === "max" || Number(asked) > 0)) {
    const value = asked === "max" ? "max" : String(Number(asked));
    if (![...speed.options].some((o) => o.value === value))
      speed.add(new Option(`${value} MHz`, value));
    speed.value = value;
  }
  // MHz for the program: 0 is max, -1 the machine's own.
  function speedChosen() {
    return speed.value === "" ? -1 : speed.value === "max" ? 0 : Number(speed.value);
  }
  speed.addEventListener("input", () => {
    if (current)
      current.events |= EVENT_SPEED; // the run takes it at once
  });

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

  function draw(rgba, cycles) {
    if (current)
      current.cycles = cycles;
    const pixels = new Uint8ClampedArray(rgba.buffer, rgba.byteOffset, 640 * 400 * 4);
    context.putImageData(new ImageData(pixels, 640, 400), 0, 0);
  }

  // The host's lines name the run's folder as the files given to the page.
  function hostLine(text) {
    return text.replaceAll(` in ${FOLDER}/`, " in ").replaceAll(` in ${FOLDER}`, " among the files given")
      .replaceAll(`(looked in ${FOLDER})`, "(looked among the files given)").replaceAll(`${FOLDER}/`, "");
  }

  async function runOnce(args) {
    const run = { events: 0, navigations: [], cycles: 0 };
    run.exited = new Promise((resolve) => { run.done = resolve; });
    current = run;
    $("messages").textContent = "";
    $("place").textContent = "";
    setState("starting");
    const finish = () => {
      if (current === run)
        current = null;
      setState("stopped");
      run.done();
    };
    const chosen = speedChosen();
    try {
      await instance({
        arguments: args,
        stdin: () => null, // no keys from a terminal: they come from the page
        print: () => {},   // the console's bytes are on the text screen
        printErr: (text) => message(hostLine(text)),
        preRun: [(module) => {
          if (chosen >= 0)
            module.ENV.PC98_SPEED = chosen === 0 ? "max" : String(chosen);
        }],
        hinokiDraw: draw,
        hinokiEvents: () => { const e = run.events; run.events = 0; return e; },
        hinokiNavigation: () => run.navigations.shift() || 0,
        hinokiPicture: (name, number, count) => {
          if (current === run)
            $("place").textContent = `${name} (${number} of ${count})`;
        },
        hinokiSpeed: speedChosen,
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

  // On to the next picture, back, to the first or the last: the host's
  // keys, which never reach the program as keys.
  function navigate(asked) {
    if (current && current.navigations.length < 8)
      current.navigations.push(asked);
  }

  function navigationOf(event) {
    if (event.ctrlKey || event.altKey || event.metaKey)
      return 0;
    switch (event.key.length === 1 ? event.key.toLowerCase() : event.key) {
    case "ArrowRight": case " ": case "PageDown": case "n": return NEXT;
    case "ArrowLeft": case "Backspace": case "PageUp": case "p": return PREVIOUS;
    case "Home": return FIRST;
    case "End": return LAST;
    default: return 0;
    }
  }

  // ---- files ----

  function showFiles() {
    const lines = ["Folder: " + files.map((f) => f.name).join("  ")];
    for (const { name, verdict } of verdicts)
      lines.push(`${name}: ${verdict}`);
    $("files").textContent = lines.join("\n");
  }

  // What the viewer makes of each file, asked of an instance of its own
  // once the run has begun, a file at a time: the run is not held up by it.
  async function judgeFiles(judged) {
    let checker;
    await new Promise((resolve) => setTimeout(resolve, 0));
    try {
      checker = await instance({ noInitialRun: true, print: () => {}, printErr: () => {} });
    } catch (error) {
      return;
    }
    for (const file of judged) {
      if (files !== judged)
        return; // other files came meanwhile
      const verdict = checker.ccall("page_file_verdict", "string", ["string"], [FOLDER + "/" + file.name]);
      if (verdict) {
        verdicts.push({ name: file.name, verdict });
        showFiles();
      }
      await new Promise((resolve) => setTimeout(resolve, 0)); // the run and the page have their turns between files
    }
  }

  async function takeFiles(list) {
    const chosen = Array.from(list).filter((f) => f.name && !f.name.includes("/"));
    if (chosen.length === 0)
      return;
    const taken = [];
    for (const file of chosen)
      taken.push({ name: file.name, bytes: new Uint8Array(await file.arrayBuffer()) });
    files = taken;
    verdicts = [];
    showFiles();
    start();
    canvas.focus(); // keys go to the machine from now on
    judgeFiles(taken);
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
    if (target instanceof HTMLInputElement || target instanceof HTMLButtonElement || target instanceof HTMLSelectElement)
      return;
    if ((event.ctrlKey && event.key.toLowerCase() === "c") || event.key === "Pause") {
      stop(); // Ctrl-C and Break are the PC-98's Ctrl-Break
      event.preventDefault();
    } else if (navigationOf(event) && current) {
      navigate(navigationOf(event));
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
  for (const [id, asked] of [["first", FIRST], ["previous", PREVIOUS], ["next", NEXT], ["last", LAST]])
    $(id).addEventListener("click", () => {
      navigate(asked);
      canvas.focus(); // the keys go to the machine again
    });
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

  // For the page's tests and for scripts: what the page does, by hand, and
  // the run's clock (the machine's cycles at the last frame drawn).
  window.hinokiPage = {
    takeFiles, start, stop, key: keyToMachine, navigate,
    cycles: () => (current ? current.cycles : null),
  };
})();
