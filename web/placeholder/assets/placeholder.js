// Stand-in for the front end: shows whether the desktop bridge is there and
// what the back end answers.
const bridge = window.__QUORVEL__;
const show = (id, text) => {
  const element = document.getElementById(id);
  if (element) element.textContent = text;
};

if (!bridge) {
  show("bridge", "Web Preview");
  show("runtime", "—");
} else {
  show("bridge", "desktop");
  bridge
    .invoke("get_runtime_info")
    .then((info) => show("runtime", `${info.productName} ${info.version} (${info.platform})`))
    .catch((error) => show("runtime", String(error)));
}
document.body.dataset.ready = "true";
