import { create } from 'zustand';

const SHOWN_MS = 3000;
const LEAVING_MS = 250;

export interface Toast {
  id: string;
  type: 'success' | 'error' | 'warning' | 'info';
  message: string;
  leaving: boolean;
}

export const useToastStore = create(() => ({ toasts: [] as Toast[] }));

function change(next: (toasts: Toast[]) => Toast[]): void {
  useToastStore.setState(({ toasts }) => ({ toasts: next(toasts) }));
}

function markLeaving(id: string): void {
  change((toasts) =>
    toasts.map((toast) => (toast.id === id ? { ...toast, leaving: true } : toast)),
  );
}

export function removeToast(id: string): void {
  markLeaving(id);
  setTimeout(() => change((toasts) => toasts.filter((toast) => toast.id !== id)), LEAVING_MS);
}

export function showToast(type: Toast['type'], message: string): void {
  const id = Date.now().toString(36) + Math.random().toString(36).slice(2, 5);
  change((toasts) => [...toasts, { id, type, message, leaving: false }]);
  setTimeout(() => removeToast(id), SHOWN_MS);
}
