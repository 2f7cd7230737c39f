// The page around the game: checks what the browser offers, shows the download's progress, keeps
// the canvas the size of the window (also when the phone turns), and defines the functions the
// game calls on its page (the ad bridge).
'use strict';

(function () {
  var canvas = document.getElementById('canvas');
  var loading = document.getElementById('loading');
  var progress = document.getElementById('progress');
  var statusLine = document.getElementById('status');

  function unsupported(text) {
    loading.hidden = true;
    canvas.hidden = true;
    var box = document.getElementById('unsupported');
    box.textContent = text;
    box.hidden = false;
  }

  // Without WebAssembly or WebGL the game cannot run: say so plainly.
  if (typeof WebAssembly !== 'object' || typeof WebAssembly.instantiate !== 'function') {
    unsupported('This browser cannot run the game: it lacks WebAssembly. Please use a current browser.');
    return;
  }
  var probe = document.createElement('canvas');
  if (!(probe.getContext('webgl2') || probe.getContext('webgl') || probe.getContext('experimental-webgl'))) {
    unsupported('This browser cannot run the game: WebGL is turned off or missing. Please enable it or use another browser.');
    return;
  }

  // The game's calls to its page (rewarded video shown and over). A host that shows real video
  // ads replaces these two functions.
  window.onVideoAds = function (arg) { console.log('onVideoAds(' + arg + ')'); };
  window.offVideoAds = function (arg) { console.log('offVideoAds(' + arg + ')'); };

  // The canvas's drawing buffer follows its size on screen: on resize and when the phone turns.
  function fit() {
    window.scrollTo(0, 0);
    window.dispatchEvent(new Event('resize'));
  }
  window.addEventListener('orientationchange', function () { setTimeout(fit, 100); });
  if (screen.orientation && screen.orientation.addEventListener)
    screen.orientation.addEventListener('change', function () { setTimeout(fit, 100); });

  var started = false;
  window.Module = {
    canvas: canvas,
    print: function (text) { console.log(text); },
    printErr: function (text) { console.warn(text); },
    setStatus: function (text) {
      // "Downloading data... (done/total)" while game.data arrives.
      var m = /\((\d+(?:\.\d+)?)\/(\d+)\)/.exec(text || '');
      if (m) progress.style.width = Math.round(100 * Number(m[1]) / Math.max(1, Number(m[2]))) + '%';
      if (text) statusLine.textContent = text.replace(/\(.*\)/, '').trim() || 'Loading…';
    },
    monitorRunDependencies: function (left) {
      if (left === 0 && !started) progress.style.width = '100%';
    },
    onRuntimeInitialized: function () {
      started = true;
      loading.hidden = true;
      canvas.focus();
    },
    onAbort: function (what) { unsupported('The game stopped: ' + what); },
    // The game's status line as an object (null before the game runs), as the headless game prints it.
    arenaStatus: function () {
      return started ? JSON.parse(window.Module.ccall('arena_status', 'string', [], [])) : null;
    },
    // The widgets on screen, each with its name, kind, words and rectangle in page (CSS) pixels.
    arenaWidgets: function () {
      if (!started) return [];
      var box = canvas.getBoundingClientRect();
      var sx = box.width / Math.max(1, canvas.width), sy = box.height / Math.max(1, canvas.height);
      var list = JSON.parse(window.Module.ccall('arena_widgets', 'string', ['number', 'number'], [canvas.width, canvas.height]));
      return list.map(function (w) {
        return { name: w.name, kind: w.kind, text: w.text, x: box.left + w.x * sx, y: box.top + w.y * sy, w: w.w * sx, h: w.h * sy };
      });
    },
  };
  window.addEventListener('error', function (e) {
    if (!started) unsupported('The game could not be loaded: ' + (e.message || 'network error'));
  });

  var script = document.createElement('script');
  script.src = 'game.js';
  script.async = true;
  document.body.appendChild(script);
})();
