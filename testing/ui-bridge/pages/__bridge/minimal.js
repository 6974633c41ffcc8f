// The page benchmarks compare against: a document that paints one line from a module script,
// served by the bridge exactly as the program's own pages are.
document.getElementById("root").textContent = "Sonmerith";
