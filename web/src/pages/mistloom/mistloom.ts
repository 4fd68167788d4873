import "./mistloom.css";

document.getElementById("mistloom")?.setAttribute("data-ready", "true");
