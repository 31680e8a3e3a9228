// A page that runs an action which must not be left half-way (a prompt being enabled, say)
// blocks navigation while it runs: the shell ignores a navigation asked for meanwhile.

const holders = new Set<string>();

export const navigationBlock = {
  set(id: string, blocked: boolean): void {
    if (blocked) holders.add(id);
    else holders.delete(id);
  },
  blocked(): boolean {
    return holders.size > 0;
  },
};
