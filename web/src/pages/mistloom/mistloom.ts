import { setWindowRole } from "@/platform/window-role";
import "./mistloom.css";

// Before anything else runs: the command wrappers relay by it.
setWindowRole("mistloom");

document.getElementById("mistloom")?.setAttribute("data-ready", "true");
