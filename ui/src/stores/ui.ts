import { create } from 'zustand';
import { readStoredFlag, writeStored } from '@/lib/storage';

export const useUiStore = create(() => ({
  sidebarOpen: true,
  darkMode: readStoredFlag('velmar:darkMode'),
  debugMode: readStoredFlag('velmar:debugMode'),
  commandPaletteOpen: false,
}));

const { getState, setState } = useUiStore;

export function applyTheme(): void {
  document.documentElement.classList.toggle('dark', getState().darkMode);
}

export function toggleDarkMode(): void {
  setState({ darkMode: !getState().darkMode });
  applyTheme();
  writeStored('velmar:darkMode', getState().darkMode);
}

export function toggleDebugMode(): void {
  setState({ debugMode: !getState().debugMode });
  writeStored('velmar:debugMode', getState().debugMode);
}

export function setSidebarOpen(sidebarOpen: boolean): void {
  setState({ sidebarOpen });
}

export function toggleSidebar(): void {
  setSidebarOpen(!getState().sidebarOpen);
}

export function setCommandPaletteOpen(commandPaletteOpen: boolean): void {
  setState({ commandPaletteOpen });
}

export function toggleCommandPalette(): void {
  setCommandPaletteOpen(!getState().commandPaletteOpen);
}
