// Proxy auto-configuration for a browser that uses calmpage on this machine.
// Firefox: Settings → Network Settings → "Automatic proxy configuration URL",
// Chromium: --proxy-pac-url; give either the file:// address of this file.
// When calmpage is not running, the browser goes direct instead of failing.
function FindProxyForURL(url, host) {
  return "PROXY 127.0.0.1:8088; DIRECT";
}
