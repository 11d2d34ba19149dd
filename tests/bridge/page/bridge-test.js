// Opens the bridge's servers, waits for the greeting, calls two APIs and shows every answer.
const params = new URLSearchParams(location.search);
const ports = { ws: params.get("plain") || "42580", wss: params.get("tls") || "42579" };
const use = (params.get("use") || "ws,wss").split(",");
const requests = [
  { id: "version", type: "request", api: "core.getPortmereVersion", data: {} },
  { id: "readers", type: "request", api: "screader.getReaderList", data: { withCardOnly: false } },
];

function exchange(scheme) {
  const out = document.getElementById(scheme);
  const show = (line) => { out.textContent += line + "\n"; };
  return new Promise((resolve) => {
    const answers = {};
    const socket = new WebSocket(scheme + "://127.0.0.1:" + ports[scheme]);
    const timer = setTimeout(() => { show("timed out"); socket.close(); resolve(answers); }, 10000);
    socket.onerror = () => show("connection error");
    socket.onmessage = (event) => {
      show(event.data);
      if (!answers.greeting) {
        answers.greeting = event.data;
        requests.forEach((request) => socket.send(JSON.stringify(request)));
        return;
      }
      const message = JSON.parse(event.data);
      if (message.type === "response") answers[message.id] = message.data;
      if (requests.every((request) => request.id in answers)) {
        clearTimeout(timer);
        socket.close();
        resolve(answers);
      }
    };
  });
}

(async () => {
  const results = {};
  for (const scheme of use) results[scheme] = await exchange(scheme);
  window.bridgeResults = results;
  document.getElementById("status").textContent = "done";
})();
