// The mock-up's only behaviour: the power switch toggles its look.
const power = document.getElementById("power");
power?.addEventListener("click", () => {
  const on = power.classList.toggle("on");
  power.textContent = on ? "ON" : "OFF";
});
