import { setWindowRole } from "@/platform/window-role";
import "./mistloom.css";
import { lensText, pageLanguage, setLensLanguage, type LensTextKey } from "./lens-texts";

// Before anything else runs: the command wrappers relay by it.
setWindowRole("mistloom");

// The rain lens page's entry: language, the portrait gate, and the scene
// module loaded once the viewport is landscape (or wide enough).

type PageState = "waiting-landscape" | "loading" | "ready" | "error";

const root = document.getElementById("mistloom")!;
const locale = pageLanguage({ search: location.search, userAgent: navigator.userAgent, referrer: document.referrer, languages: navigator.languages });
setLensLanguage(locale);
document.documentElement.lang = locale;
for (const element of document.querySelectorAll<HTMLElement>("[data-text]")) element.textContent = lensText(element.dataset.text as LensTextKey);
document.title = lensText("title");
const setMeta = (selector: string, text: string) => document.querySelector(selector)?.setAttribute("content", text);
setMeta('meta[name="description"]', lensText("description"));
setMeta('meta[property="og:title"]', lensText("title"));
setMeta('meta[property="og:description"]', lensText("description"));
setMeta('meta[name="twitter:title"]', lensText("title"));
setMeta('meta[name="twitter:description"]', lensText("description"));

const setState = (state: PageState) => {
  root.dataset.state = state;
  root.dataset.ready = "true";
};

const portrait = matchMedia("(orientation: portrait)");
const waiting = () => innerWidth <= 760 && portrait.matches;

let started = false;
async function start(): Promise<void> {
  if (started) return;
  started = true;
  setState("loading");
  try {
    const { startLensPage } = await import("./lens-page");
    startLensPage(root);
    setState("ready");
  } catch (error) {
    console.error("Mistloom failed to start", error);
    setState("error");
  }
}

function check(): void {
  if (started) return;
  if (waiting()) setState("waiting-landscape");
  else void start();
}

portrait.addEventListener("change", check);
addEventListener("resize", check);
check();
