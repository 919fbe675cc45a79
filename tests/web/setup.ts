// The page's modules expect a browser window and its local storage; Node gets small stand-ins.
class MemoryStorage {
  items = new Map<string, string>();
  getItem(key: string) {
    return this.items.has(key) ? this.items.get(key)! : null;
  }
  setItem(key: string, value: string) {
    this.items.set(key, String(value));
  }
  removeItem(key: string) {
    this.items.delete(key);
  }
  clear() {
    this.items.clear();
  }
}

const g = globalThis as Record<string, unknown>;
g.window ??= globalThis;
g.localStorage ??= new MemoryStorage();
